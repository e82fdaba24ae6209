// Wires the page: version check on load, sign-in, the test call and sign-out.
import { CLIENT_VERSION } from "./version.js";
import { sha256Hex } from "./hash.js";
import { verifyVersion, login, testApi } from "./services.js";
import { saveToken, loadToken, clearToken, tokenClaims } from "./session.js";

const $ = (id) => document.getElementById(id);

function formatTime(seconds) {
  return new Date(seconds * 1000).toLocaleString();
}

function showSession(token) {
  const claims = tokenClaims(token);
  $("claim-user").textContent = claims.user_name;
  $("claim-issued").textContent = formatTime(claims.iat);
  $("claim-expires").textContent = formatTime(claims.exp);
  $("test-result").hidden = true;
  $("test-status").textContent = "";
  $("login-panel").hidden = true;
  $("session-panel").hidden = false;
  $("message").focus();
}

function showLogin() {
  $("session-panel").hidden = true;
  $("login-panel").hidden = false;
  $("password").value = "";
  $("username").focus();
}

async function checkVersion() {
  try {
    const answer = await verifyVersion(CLIENT_VERSION);
    if (answer.error) {
      $("version-error").textContent = answer.error;
      $("version-panel").hidden = false;
    }
  } catch (error) {
    $("version-error").textContent = error.message;
    $("version-panel").hidden = false;
  }
}

async function onLogin(event) {
  event.preventDefault();
  const username = $("username").value;
  const password = $("password").value;
  if (!username.trim() || !password) {
    $("login-status").textContent = "Please enter your user name and your password.";
    return;
  }
  $("login-button").disabled = true;
  $("login-status").textContent = "Signing in…";
  try {
    const token = await login(username, await sha256Hex(password), CLIENT_VERSION);
    saveToken(token);
    $("login-status").textContent = "";
    showSession(token);
  } catch (error) {
    $("login-status").textContent = error.message;
  } finally {
    $("login-button").disabled = false;
  }
}

async function onTest(event) {
  event.preventDefault();
  const token = loadToken();
  if (!token) return showLogin();
  $("test-status").textContent = "Calling…";
  try {
    const answer = await testApi($("message").value, token);
    $("result-echo").textContent = answer.messageEcho;
    $("result-time").textContent = answer.serverTime;
    $("result-version").textContent = answer.requiredWebClientVersion;
    $("result-note").textContent = answer.note;
    $("test-result").hidden = false;
    $("test-status").textContent = "The server accepted the token.";
  } catch (error) {
    $("test-result").hidden = true;
    $("test-status").textContent = error.message;
    if (error.status === 401) {
      clearToken();
      showLogin();
      $("login-status").textContent = error.message;
    }
  }
}

function onLogout() {
  clearToken();
  showLogin();
  $("login-status").textContent = "You are signed out.";
}

$("client-version").textContent = `version ${CLIENT_VERSION}`;
$("login-form").addEventListener("submit", onLogin);
$("test-form").addEventListener("submit", onTest);
$("logout-button").addEventListener("click", onLogout);
$("reload-button").addEventListener("click", () => location.reload());

// A stored token that cannot be read (damaged, or from another client) starts a new sign-in.
try {
  const saved = loadToken();
  if (saved) showSession(saved);
  else showLogin();
} catch {
  clearToken();
  showLogin();
}
checkVersion();
