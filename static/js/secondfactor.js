// The signed-in user's second factor: whether it is on, enrolment (the QR code and key of a new
// secret, a first code, the recovery codes shown once) and turning it off with a code.
import { totpStatus, totpBegin, totpConfirm, totpDisable } from "./services.js";
import { loadToken } from "./session.js";
import { showError, clearError } from "./messages.js";

const $ = (id) => document.getElementById(id);

let page = { sessionEnded: () => {}, showNewerVersion: () => {} };
// Answers of an earlier session (a status asked for before a sign-out) change nothing.
let generation = 0;

function showState({ enabled, recoveryCodesLeft }) {
  const left = recoveryCodesLeft === 1 ? "1 recovery code is left" : `${recoveryCodesLeft} recovery codes are left`;
  $("totp-state").textContent = enabled
    ? `A second factor is on: signing in asks for a code from your authenticator app. ${left}.`
    : "A second factor is off: your password alone signs you in.";
  $("totp-begin").hidden = enabled;
  $("totp-disable-form").hidden = !enabled;
  $("totp-disable-code").value = "";
}

function closeEnrolment() {
  $("totp-enrol").hidden = true;
  $("totp-qr").removeAttribute("src");
  $("totp-secret").textContent = "";
  $("totp-uri").textContent = "";
  $("totp-code").value = "";
}

function closeRecoveryCodes() {
  $("totp-recovery").hidden = true;
  $("totp-recovery-codes").replaceChildren(); // shown once: not kept in the page
}

function reset() {
  closeEnrolment();
  closeRecoveryCodes();
  clearError("totp-error");
  $("totp-status").textContent = "";
  $("totp-state").textContent = "";
  $("totp-begin").hidden = true;
  $("totp-disable-form").hidden = true;
}

// A refusal of the token ends the session; anything else is said in the panel, tied to the field.
function failed(error, field) {
  $("totp-status").textContent = "";
  if (error.outdatedClient) return page.showNewerVersion();
  if (error.status === 401) return page.sessionEnded(error.message);
  if (field) {
    field.value = "";
    showError("totp-error", error.message, [field]);
    field.focus();
  } else {
    showError("totp-error", error.message);
  }
}

// Runs one call with the session's token; false when the session ended meanwhile.
async function withToken(action, field) {
  const token = loadToken();
  const mine = generation;
  if (!token) {
    page.sessionEnded("Your session is no longer valid. Please sign in again.");
    return false;
  }
  clearError("totp-error");
  try {
    await action(token, () => mine === generation);
    return true;
  } catch (error) {
    if (mine === generation) failed(error, field);
    return false;
  }
}

async function refreshState() {
  await withToken(async (token, current) => {
    const state = await totpStatus(token);
    if (current()) showState(state);
  });
}

async function onBegin() {
  $("totp-begin").disabled = true;
  $("totp-status").textContent = "Making a new key…";
  await withToken(async (token, current) => {
    const answer = await totpBegin(token);
    if (!current()) return;
    $("totp-status").textContent = "";
    $("totp-qr").src = `data:image/svg+xml;base64,${btoa(answer.qrSvg)}`;
    $("totp-secret").textContent = answer.secret;
    $("totp-uri").textContent = answer.uri;
    $("totp-code").value = "";
    $("totp-begin").hidden = true;
    $("totp-enrol").hidden = false;
    $("totp-code").focus();
  });
  $("totp-begin").disabled = false;
}

async function onConfirm(event) {
  event.preventDefault();
  const field = $("totp-code");
  clearError("totp-error");
  if (!field.value.trim()) {
    showError("totp-error", "Please enter the code your authenticator app shows.", [field]);
    field.focus();
    return;
  }
  $("totp-confirm-button").disabled = true;
  await withToken(async (token, current) => {
    const codes = await totpConfirm(field.value.trim(), token);
    if (!current()) return;
    closeEnrolment();
    const list = codes.map((code) => {
      const item = document.createElement("li");
      const text = document.createElement("code");
      text.textContent = code;
      item.append(text);
      return item;
    });
    $("totp-recovery-codes").replaceChildren(...list);
    $("totp-recovery").hidden = false;
    showState({ enabled: true, recoveryCodesLeft: codes.length });
    $("totp-disable-form").hidden = true; // until the codes are put away
    $("totp-recovery-title").focus();
  }, field);
  $("totp-confirm-button").disabled = false;
}

function onCancel() {
  closeEnrolment();
  clearError("totp-error");
  $("totp-begin").hidden = false;
  $("totp-begin").focus();
}

function onRecoveryDone() {
  closeRecoveryCodes();
  $("totp-disable-form").hidden = false;
  $("totp-state").focus();
}

async function onDisable(event) {
  event.preventDefault();
  const field = $("totp-disable-code");
  clearError("totp-error");
  if (!field.value.trim()) {
    showError("totp-error", "Please enter a code from your authenticator app or a recovery code.", [field]);
    field.focus();
    return;
  }
  $("totp-disable-button").disabled = true;
  await withToken(async (token, current) => {
    await totpDisable(field.value.trim(), token);
    if (!current()) return;
    showState({ enabled: false, recoveryCodesLeft: 0 });
    $("totp-status").textContent = "The second factor is off.";
    $("totp-begin").focus();
  }, field);
  $("totp-disable-button").disabled = false;
}

// sessionEnded(message): the token was refused; showNewerVersion(): the server expects another client.
export function startSecondFactor(handlers) {
  page = handlers;
  $("totp-begin").addEventListener("click", onBegin);
  $("totp-confirm-form").addEventListener("submit", onConfirm);
  $("totp-cancel").addEventListener("click", onCancel);
  $("totp-recovery-done").addEventListener("click", onRecoveryDone);
  $("totp-disable-form").addEventListener("submit", onDisable);
}

// Shows the panel of a newly signed-in session and asks the server whether a second factor is on.
export function showSecondFactor() {
  generation += 1;
  reset();
  $("totp-panel").hidden = false;
  refreshState();
}

export function hideSecondFactor() {
  generation += 1;
  reset();
  $("totp-panel").hidden = true;
}
