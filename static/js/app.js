// Wires the page: version check on load, sign-in (with its second step for a user with a second
// factor), the test call, the refresh of the token shared with the browser's other tabs, and
// sign-out.
import { CLIENT_VERSION } from "./version.js";
import { sha256Hex } from "./hash.js";
import { verifyVersion, login, loginSecondFactor, logout, refresh, testApi } from "./services.js";
import {
  saveToken,
  loadToken,
  clearToken,
  tokenClaims,
  noteRefreshSession,
  hasRefreshSession,
  forgetRefreshSession,
} from "./session.js";
import { showError, clearError } from "./messages.js";
import { startSecondFactor, showSecondFactor, hideSecondFactor } from "./secondfactor.js";
import { startDevices, showDevices, hideDevices } from "./devices.js";
import { refreshInTurn, onSharedToken } from "./tabs.js";
import { showTime } from "./time.js";

const PRODUCT = "brenmoor Data Server";
const $ = (id) => document.getElementById(id);

let newerVersion = false; // the server expects another client: nothing can be signed in until reload
let refreshTokensOn = false; // the server hands out refresh cookies (its VerifyVersion answer says so)
let sessionsOn = false; // the server keeps sessions, which the list of devices shows (the same answer)
let versionChecked = null; // the page's version check: done once its answer is known
// The challenge of a Login that asked for the second factor: kept in memory only, for the code step.
let challenge = null;

function setPage(name) {
  document.title = `${name} – ${PRODUCT}`;
}

// With refresh tokens on, the server keeps a refresh cookie for this page (which a script cannot
// read); a little before the token expires the page exchanges it for a new token, and goes on doing
// so. A refusal (refresh tokens off, the cookie ended) leaves the token to expire as it would. The
// browser's tabs share the cookie: a tab refreshes in its turn (tabs.js), and a token that another
// tab got meanwhile serves this one too, without a refresh of its own.
let refreshTimer = null;

// Seconds before its expiry at which a token is refreshed.
function refreshLead(claims) {
  return Math.min(60, (claims.exp - claims.iat) / 4);
}

function dueForRefresh(token) {
  const claims = tokenClaims(token);
  return Date.now() / 1000 >= claims.exp - refreshLead(claims) - 1;
}

function scheduleRefresh(claims) {
  clearTimeout(refreshTimer);
  const lead = refreshLead(claims);
  // Spread over a few seconds, so that of tabs holding the same token one refreshes first and the
  // others take its token before their own turn comes.
  const spread = Math.random() * Math.min(5, lead / 4);
  const wait = Math.max(1, claims.exp - lead - Date.now() / 1000) + spread;
  refreshTimer = setTimeout(refreshNow, wait * 1000);
}

async function refreshNow() {
  if (!loadToken()) return;
  try {
    const token = await refreshInTurn(() => {
      const held = loadToken();
      return held && !dueForRefresh(held) ? held : null;
    }, refresh);
    if (!loadToken()) return; // signed out meanwhile
    saveToken(token);
    showClaims(tokenClaims(token));
  } catch {
    // Nothing to do: the token works until its expiry.
  }
}

// A token another tab got by a refresh: taken when it is of this tab's user and session and lives
// longer than the one held.
function takeSharedToken(token) {
  const held = loadToken();
  if (!held || newerVersion) return;
  try {
    const theirs = tokenClaims(token);
    const mine = tokenClaims(held);
    if (theirs.user_id !== mine.user_id || theirs.sid !== mine.sid || !(theirs.exp > mine.exp)) return;
    saveToken(token);
    showClaims(theirs);
  } catch {
    // Not a token this page can read: its own stays.
  }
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
  clearError("code-error");
  challenge = null;
  $("login-panel").hidden = true;
  $("code-panel").hidden = true;
  $("session-panel").hidden = false;
  setPage("Signed in");
  $("message").focus();
  showSecondFactor();
  showDevices();
}

function showLogin() {
  $("session-panel").hidden = true;
  $("code-panel").hidden = true;
  hideSecondFactor();
  hideDevices();
  challenge = null;
  $("login-panel").hidden = false;
  $("password").value = "";
  setPage("Sign in");
  if (!newerVersion) $("username").focus();
}

// A sign-in that answered a token (Login, or its second step).
function signedIn(token) {
  saveToken(token);
  if (refreshTokensOn) noteRefreshSession();
  showSession(token);
}

// The token no longer works (expired, taken back): sign in again, told why.
function sessionEnded(message) {
  clearToken();
  showLogin();
  showError("login-error", message);
}

// The second step of a sign-in: the password was right and the server asks for a code.
function showCodeStep() {
  clearError("code-error");
  $("code-status").textContent = "";
  $("login-panel").hidden = true;
  $("code-panel").hidden = false;
  $("code").value = "";
  setPage("Enter your code");
  $("code").focus();
}

// Back from the code step to the password, the user name kept.
function backToPassword(message) {
  showLogin();
  if (message) showError("login-error", message);
  if (!newerVersion) $("password").focus();
}

// The server expects a newer client: say so in plain words, offer the reload, and keep sign-in
// and the test call disabled until the page is reloaded.
function showNewerVersion() {
  newerVersion = true;
  for (const id of ["username", "password", "login-button", "code", "code-button", "test-button"])
    $(id).disabled = true;
  $("version-panel").hidden = false;
  setPage("Newer version available");
  $("reload-button").focus();
}

async function checkVersion() {
  try {
    const answer = await verifyVersion(CLIENT_VERSION);
    refreshTokensOn = answer?.refreshTokens === "on";
    sessionsOn = answer?.sessions === "on";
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
    const answer = await login(username.value, await sha256Hex(password.value), CLIENT_VERSION);
    $("login-status").textContent = "";
    if (answer.challenge) {
      password.value = "";
      challenge = answer.challenge;
      showCodeStep();
    } else {
      signedIn(answer.token);
    }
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

async function onCode(event) {
  event.preventDefault();
  if (newerVersion || !challenge) return;
  const code = $("code");
  clearError("code-error");
  $("code-status").textContent = "";
  const typed = code.value.trim();
  if (!typed) {
    showError("code-error", "Please enter the code from your authenticator app or a recovery code.", [code]);
    code.focus();
    return;
  }
  $("code-button").disabled = true;
  $("code-status").textContent = "Signing in…";
  try {
    const token = await loginSecondFactor(challenge, typed);
    $("code-status").textContent = "";
    signedIn(token);
  } catch (error) {
    $("code-status").textContent = "";
    if (error.challengeEnded) {
      backToPassword(error.message);
    } else if (error.status === 401) {
      // A wrong code: the code is what to type again.
      code.value = "";
      showError("code-error", error.message, [code]);
      code.focus();
    } else {
      showError("code-error", error.message);
    }
  } finally {
    $("code-button").disabled = newerVersion;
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
      sessionEnded(error.message);
    } else {
      showError("test-error", error.message);
    }
  }
}

// Signs this page out, told with message: also on the server, when the session still lives.
async function signOut(message) {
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
  $("login-status").textContent = message;
}

$("client-version").textContent = `version ${CLIENT_VERSION}`;
$("login-form").addEventListener("submit", onLogin);
$("code-form").addEventListener("submit", onCode);
$("code-cancel").addEventListener("click", () => backToPassword());
$("test-form").addEventListener("submit", onTest);
startSecondFactor({ sessionEnded, showNewerVersion });
startDevices({
  sessionEnded,
  showNewerVersion,
  signOut,
  sessionsOn: async () => {
    await versionChecked;
    return sessionsOn;
  },
});
onSharedToken(takeSharedToken);
$("logout-button").addEventListener("click", () => signOut("You are signed out."));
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
    const token = await refreshInTurn(() => null, refresh);
    if (loadToken() || newerVersion) return; // signed in meanwhile, or nothing may be
    saveToken(token);
    showSession(token);
  } catch {
    forgetRefreshSession(); // no session to take over
  }
}

versionChecked = checkVersion();
// A stored token that cannot be read (damaged, or from another client) starts a new sign-in.
try {
  const saved = loadToken();
  if (saved) showSession(saved);
  else showLogin();
} catch {
  clearToken();
  showLogin();
}
versionChecked.then(() => {
  if (!loadToken() && refreshTokensOn && hasRefreshSession()) signInFromCookie();
});
