// Wires the page: version check on load, sign-in, the test call and sign-out.
import {sha256Hex} from "./hash.js";
import {login, logout, refresh, testApi, verifyVersion} from "./services.js";
import {
    clearToken,
    forgetRefreshSession,
    hasRefreshSession,
    loadToken,
    noteRefreshSession,
    saveToken,
    tokenClaims,
} from "./session.js";
import {CLIENT_VERSION} from "./version.js";

const PRODUCT = "brenmoor Data Server";
const $ = (id) => document.getElementById(id);

// Times in the reader's own locale, once, with the time zone they are shown in.
const TIME_FORMAT = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "long" });

let newerVersion = false; // the server expects another client: nothing can be signed in until reload
let refreshTokensOn = false; // the server hands out refresh cookies (its VerifyVersion answer says so)

function setPage(name) {
  document.title = `${name} – ${PRODUCT}`;
}

function showTime(element, seconds) {
  const when = new Date(seconds * 1000);
  element.dateTime = when.toISOString();
  element.textContent = TIME_FORMAT.format(when);
}

// An error in the message element with that id: announced (role="alert"), styled as an error with an
// icon and the word "Error", and tied to the fields at fault, which are marked invalid.
function showError(id, message, fields = []) {
  clearError(id);
  const box = $(id);
  const icon = document.createElement("span");
  icon.className = "icon";
  icon.setAttribute("aria-hidden", "true");
  const word = document.createElement("strong");
  word.textContent = "Error:";
  const text = document.createElement("span");
  text.className = "text";
  text.textContent = message;
  const body = document.createElement("span");
  body.append(word, " ", text);
  box.replaceChildren(icon, body);
  box.hidden = false;
  for (const field of fields) {
    field.setAttribute("aria-invalid", "true");
    field.setAttribute("aria-describedby", id);
  }
}

function clearError(id) {
  const box = $(id);
  box.hidden = true;
  box.replaceChildren();
  for (const field of document.querySelectorAll(`[aria-describedby="${id}"]`)) {
    field.removeAttribute("aria-invalid");
    field.removeAttribute("aria-describedby");
  }
}

// With refresh tokens on, the server keeps a refresh cookie for this page (which a script cannot
// read); a little before the token expires the page exchanges it for a new token, and goes on doing
// so. A refusal (refresh tokens off, the cookie ended) leaves the token to expire as it would.
let refreshTimer = null;

function scheduleRefresh(claims) {
  clearTimeout(refreshTimer);
  const lifetime = claims.exp - claims.iat;
  const lead = Math.min(60, lifetime / 4);
  const wait = Math.max(1, claims.exp - lead - Date.now() / 1000);
  refreshTimer = setTimeout(async () => {
    if (!loadToken()) return;
    try {
      const token = await refresh();
      saveToken(token);
      showClaims(tokenClaims(token));
    } catch {
      // Nothing to do: the token works until its expiry.
    }
  }, wait * 1000);
}

function showClaims(claims) {
  $("claim-user").textContent = claims.user_name;
  showTime($("claim-issued"), claims.iat);
  showTime($("claim-expires"), claims.exp);
  scheduleRefresh(claims);
}

function showSession(token) {
  showClaims(tokenClaims(token));
  $("test-result").hidden = true;
  $("test-status").textContent = "";
  clearError("test-error");
  clearError("login-error");
  $("login-panel").hidden = true;
  $("session-panel").hidden = false;
  setPage("Signed in");
  $("message").focus();
}

function showLogin() {
  $("session-panel").hidden = true;
  $("login-panel").hidden = false;
  $("password").value = "";
  setPage("Sign in");
  if (!newerVersion) $("username").focus();
}

// The server expects a newer client: say so in plain words, offer the reload, and keep sign-in
// and the test call disabled until the page is reloaded.
function showNewerVersion() {
  newerVersion = true;
  for (const id of ["username", "password", "login-button", "test-button"]) $(id).disabled = true;
  $("version-panel").hidden = false;
  setPage("Newer version available");
  $("reload-button").focus();
}

async function checkVersion() {
  try {
    const answer = await verifyVersion(CLIENT_VERSION);
    refreshTokensOn = answer?.refreshTokens === "on";
    // No version configured on the server: there is nothing to compare with.
    if (answer?.webClientVersion && answer.webClientVersion !== CLIENT_VERSION) showNewerVersion();
  } catch (error) {
    showError("login-error", error.message);
  }
}

async function onLogin(event) {
  event.preventDefault();
  if (newerVersion) return;
  const username = $("username");
  const password = $("password");
  clearError("login-error");
  $("login-status").textContent = "";
  const missing = [username, password].filter((field) => !field.value.trim());
  if (missing.length) {
    showError("login-error", "Please enter your user name and your password.", missing);
    missing[0].focus();
    return;
  }
  $("login-button").disabled = true;
  $("login-status").textContent = "Signing in…";
  try {
    const token = await login(username.value, await sha256Hex(password.value), CLIENT_VERSION);
    saveToken(token);
    if (refreshTokensOn) noteRefreshSession();
    $("login-status").textContent = "";
    showSession(token);
  } catch (error) {
    $("login-status").textContent = "";
    if (error.status === 401) {
      // A refusal: the password is what to type again.
      password.value = "";
      showError("login-error", error.message, [password]);
      password.focus();
    } else {
      showError("login-error", error.message);
    }
  } finally {
    $("login-button").disabled = newerVersion;
  }
}

async function onTest(event) {
  event.preventDefault();
  if (newerVersion) return;
  const token = loadToken();
  if (!token) return showLogin();
  clearError("test-error");
  $("test-status").textContent = "Calling…";
  try {
    const answer = await testApi($("message").value, token);
    $("result-echo").textContent = answer.messageEcho;
    $("result-time").textContent = answer.serverTime;
    $("result-version").textContent = answer.requiredWebClientVersion;
    $("test-result").hidden = false;
    $("test-status").textContent = "The server accepted the token.";
  } catch (error) {
    $("test-result").hidden = true;
    $("test-status").textContent = "";
    if (error.outdatedClient) {
      showNewerVersion();
    } else if (error.status === 401) {
      clearToken();
      showLogin();
      showError("login-error", error.message);
    } else {
      showError("test-error", error.message);
    }
  }
}

async function onLogout() {
  const token = loadToken();
  clearToken();
  forgetRefreshSession();
  clearTimeout(refreshTimer);
  // Signed out here whatever the server answers; the server takes the token back when it can. It is
  // asked even without a token (one that expired), since the refresh cookie's family ends there too.
  try {
      await logout(token);
  } catch {
      // An unreachable server, or nothing it still knows: nothing more to do here.
  }
  clearError("login-error");
  showLogin();
  $("login-status").textContent = "You are signed out.";
}

$("client-version").textContent = `version ${CLIENT_VERSION}`;
$("login-form").addEventListener("submit", onLogin);
$("test-form").addEventListener("submit", onTest);
$("logout-button").addEventListener("click", onLogout);
$("reload-button").addEventListener("click", () => location.reload());
// A field marked invalid is no longer so once it is changed.
for (const field of document.querySelectorAll("input")) {
  field.addEventListener("input", () => field.removeAttribute("aria-invalid"));
}

// A page without a token of its own (a new tab, a reloaded one whose tab storage is gone) of a
// browser that signed in with refresh tokens on asks for one with the refresh cookie, which the
// browser shares between its tabs: while that session lives, the page is signed in without a
// password. Meanwhile, and when the server refuses (the cookie ended), the sign-in form stays.
async function signInFromCookie() {
    try {
        const token = await refresh();
        if (loadToken() || newerVersion) return; // signed in meanwhile, or nothing may be
        saveToken(token);
        showSession(token);
    } catch {
        forgetRefreshSession(); // no session to take over
    }
}

// A stored token that cannot be read (damaged, or from another client) starts a new sign-in.
try {
  const saved = loadToken();
  if (saved) showSession(saved);
  else showLogin();
} catch {
  clearToken();
  showLogin();
}
checkVersion().then(() => {
    if (!loadToken() && refreshTokensOn && hasRefreshSession()) signInFromCookie();
});
