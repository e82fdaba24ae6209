// The signed-in user's devices, where the server keeps sessions ([Security] Sessions): "signed in on
// N devices" with each session's client, address and times, this device marked, and the buttons that
// sign out one device, all others, or all of them. Hidden where the server keeps no sessions.
import { sessions, endSession, logoutAll } from "./services.js";
import { loadToken } from "./session.js";
import { showError, clearError } from "./messages.js";
import { showTime } from "./time.js";
import { clientLabel } from "./useragent.js";

const $ = (id) => document.getElementById(id);

let page = { sessionEnded: () => {}, showNewerVersion: () => {}, signOut: () => {}, sessionsOn: async () => false };
// Answers of an earlier session (a list asked for before a sign-out) change nothing.
let generation = 0;

function countText(count) {
  return count === 1 ? "You are signed in on 1 device." : `You are signed in on ${count} devices.`;
}

function field(list, name, value) {
  const term = document.createElement("dt");
  term.textContent = name;
  const detail = document.createElement("dd");
  detail.append(value);
  list.append(term, detail);
}

function timeOf(seconds) {
  const element = document.createElement("time");
  showTime(element, seconds);
  return element;
}

function deviceItem(session, index) {
  const item = document.createElement("li");
  item.className = "device";
  item.dataset.sessionId = session.id;
  const title = document.createElement("h3");
  title.id = `device-${index}`;
  title.textContent = clientLabel(session.client);
  if (session.current) {
    item.classList.add("current");
    const mark = document.createElement("span");
    mark.className = "badge";
    mark.textContent = "This device";
    title.append(" ", mark);
  }
  item.append(title);
  if (session.client) {
    const client = document.createElement("p");
    client.className = "hint client";
    client.textContent = session.client;
    item.append(client);
  }
  const facts = document.createElement("dl");
  field(facts, "Address", session.clientAddress || "unknown");
  field(facts, "Signed in", timeOf(session.created));
  field(facts, "Last used", timeOf(session.lastUsed));
  item.append(facts);
  if (!session.current) {
    const end = document.createElement("button");
    end.type = "button";
    end.className = "secondary end-device";
    end.textContent = "Sign out this device";
    end.setAttribute("aria-describedby", title.id);
    end.addEventListener("click", () => onEnd(session.id, end));
    item.append(end);
  }
  return item;
}

function showList(list) {
  $("devices-count").textContent = countText(list.length);
  $("devices-list").replaceChildren(...list.map(deviceItem));
  $("devices-end-others").hidden = !list.some((session) => !session.current);
  $("devices-panel").hidden = false;
}

function reset() {
  clearError("devices-error");
  $("devices-status").textContent = "";
  $("devices-count").textContent = "";
  $("devices-list").replaceChildren();
}

// A refusal of the token ends the session; anything else is said in the panel.
function failed(error) {
  $("devices-status").textContent = "";
  if (error.outdatedClient) return page.showNewerVersion();
  if (error.status === 401) return page.sessionEnded(error.message);
  showError("devices-error", error.message);
}

// Runs one call with the session's token; false when it failed or the session ended meanwhile.
async function withToken(action) {
  const token = loadToken();
  const mine = generation;
  if (!token) {
    page.sessionEnded("Your session is no longer valid. Please sign in again.");
    return false;
  }
  try {
    await action(token, () => mine === generation);
    return true;
  } catch (error) {
    if (mine === generation) failed(error);
    return false;
  }
}

// Asks for the list again; the panel stays hidden where the server keeps no sessions (its version
// answer says so, or Sessions answers SessionsOff: the setting changed since the page loaded).
async function refreshList() {
  const mine = generation;
  if (!(await page.sessionsOn()) || mine !== generation) return;
  const token = loadToken();
  if (!token) return;
  try {
    const list = await sessions(token);
    if (mine === generation) showList(list);
  } catch (error) {
    if (mine !== generation) return;
    if (error.code === "SessionsOff") $("devices-panel").hidden = true;
    else {
      $("devices-panel").hidden = false;
      failed(error);
    }
  }
}

async function onEnd(sessionId, button) {
  button.disabled = true;
  clearError("devices-error");
  $("devices-status").textContent = "Signing the device out…";
  const ended = await withToken(async (token, current) => {
    await endSession(sessionId, token);
    if (current()) $("devices-status").textContent = "The device is signed out.";
  });
  // Ended or not (already gone elsewhere), the list says what is left.
  await refreshList();
  if (ended) $("devices-count").focus();
  button.disabled = false;
}

async function onEndOthers() {
  $("devices-end-others").disabled = true;
  clearError("devices-error");
  $("devices-status").textContent = "Signing the other devices out…";
  const ended = await withToken(async (token, current) => {
    await logoutAll(true, token);
    if (current()) $("devices-status").textContent = "Every other device is signed out.";
  });
  await refreshList();
  if (ended) $("devices-count").focus();
  $("devices-end-others").disabled = false;
}

async function onEndAll() {
  $("devices-end-all").disabled = true;
  clearError("devices-error");
  $("devices-status").textContent = "Signing out everywhere…";
  const ended = await withToken(async (token) => logoutAll(false, token));
  $("devices-end-all").disabled = false;
  if (ended) page.signOut("You are signed out on every device.");
}

// sessionEnded(message): the token was refused; showNewerVersion(): the server expects another
// client; signOut(message): this page signs out (its session has ended on the server);
// sessionsOn(): whether the server keeps sessions, once the page knows.
export function startDevices(handlers) {
  page = handlers;
  $("devices-end-others").addEventListener("click", onEndOthers);
  $("devices-end-all").addEventListener("click", onEndAll);
}

// A newly signed-in session: the panel shows once the server has listed its sessions.
export function showDevices() {
  generation += 1;
  reset();
  $("devices-panel").hidden = true;
  refreshList();
}

export function hideDevices() {
  generation += 1;
  reset();
  $("devices-panel").hidden = true;
}
