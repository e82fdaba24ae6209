// The signed-in session: the token lives in sessionStorage only, so it ends with the browser tab.
const KEY = "brenmoor.token";

export function saveToken(token) {
  sessionStorage.setItem(KEY, token);
}

export function loadToken() {
  return sessionStorage.getItem(KEY);
}

export function clearToken() {
  sessionStorage.removeItem(KEY);
}

// The claims of a token, read from its middle part (the server checks the signature, not we).
export function tokenClaims(token) {
  const part = token.split(".")[1] ?? "";
  const base64 = part.replace(/-/g, "+").replace(/_/g, "/").padEnd(Math.ceil(part.length / 4) * 4, "=");
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  return JSON.parse(new TextDecoder().decode(bytes));
}

// Whether this browser signed in with refresh tokens on and has not signed out since: kept in
// localStorage, which every tab shares, so that a new tab knows to ask for a token with the refresh
// cookie (itself out of the page's reach).
const SESSION_KEY = "brenmoor.refreshSession";

export function noteRefreshSession() { localStorage.setItem(SESSION_KEY, "1"); }

export function hasRefreshSession() { return localStorage.getItem(SESSION_KEY) === "1"; }

export function forgetRefreshSession() { localStorage.removeItem(SESSION_KEY); }
