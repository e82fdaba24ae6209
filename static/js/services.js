// Calls of the server's operations. Each returns the parsed JSON answer or throws a ServiceError
// whose text is fit to show to the user.
import { authUrl, apiUrl } from "./endpoints.js";

// The server's refusal of a token issued to another version of this client.
const OUTDATED_CLIENT = "Client version is out of date";
// The server's refusal of a second sign-in step whose challenge is unknown, used, expired or dead.
const INVALID_CHALLENGE = "Invalid or expired challenge";

// status: the HTTP status (0 when the server could not be reached); details: the server's error
// object ({ code, message, ... }); outdatedClient: the token is of another version of this client;
// challengeEnded: the second sign-in step has to start again from the password.
export class ServiceError extends Error {
  constructor(message, status, details = {}) {
    super(message);
    this.status = status;
    this.details = details;
    this.code = details.code ?? "";
    this.outdatedClient = status === 401 && details.message === OUTDATED_CLIENT;
    this.challengeEnded = status === 401 && details.message === INVALID_CHALLENGE;
  }
}

async function call(method, url, body, token) {
  const headers = { Accept: "application/json" };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  if (token) headers.Authorization = `Bearer ${token}`;
  let response;
  try {
    response = await fetch(url, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  } catch {
    throw new ServiceError("The server cannot be reached. Check your connection and try again.", 0);
  }
  const text = await response.text();
  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch {
    data = null;
  }
  if (!response.ok) throw failureOf(response.status, data?.error, text);
  return data;
}

const post = (url, body, token) => call("POST", url, body, token);

// The ServiceError of a refusal: its message is the reader's, never the server's own wording.
function failureOf(status, error, text) {
  const details = error && typeof error === "object" ? error : { message: text };
  return new ServiceError(describeFailure(status, details.code, details.message ?? text), status, details);
}

function describeFailure(status, code, detail) {
  if (code === "InvalidCode") return "The code is wrong. Enter the code your app shows now.";
  if (status === 401 && detail === INVALID_CHALLENGE)
    return "The sign-in took too long or had too many wrong codes. Please enter your password again.";
  if (code === "SecondFactorOn") return "A second factor is on already.";
  if (code === "SecondFactorOff") return "No second factor is on.";
  if (code === "NoEnrolment") return "The setup has ended. Please start it again.";
  if (code === "SessionNotFound") return "That device is signed out already.";
  if (code === "SecondFactorUnavailable")
    return "The server cannot keep second factors at the moment. Please ask your administrator.";
  if (status === 401) {
    if (detail === "Invalid username or password") return "The user name or the password is wrong.";
    if (detail === OUTDATED_CLIENT) return "This page is out of date. Please reload it.";
    return "Your session is no longer valid. Please sign in again.";
  }
  if (status === 429) return "Too many failed sign-ins. Please wait a minute and try again.";
  if (status >= 500) return `The server could not complete the request: ${detail}`;
  return `The request was refused (${status}): ${detail}`;
}

export function verifyVersion(clientVersion) {
  return post(authUrl("VerifyVersion"), { clientVersion });
}

// Answers { token } when the password signs the user in, or { challenge } when the user has a second
// factor: loginSecondFactor then takes that challenge and a code.
export async function login(username, passwordHash, clientVersion) {
  try {
    const answer = await post(authUrl("Login"), { username, password: passwordHash, clientVersion });
    return { token: answer.value };
  } catch (error) {
    if (error.code === "SecondFactorRequired" && error.details?.challenge)
      return { challenge: error.details.challenge };
    throw error;
  }
}

// The second step of a sign-in: a six-digit code or a recovery code; answers the token.
export async function loginSecondFactor(challenge, code) {
  const answer = await post(authUrl("LoginSecondFactor"), { challenge, code });
  return answer.value;
}

// Takes the token (if any) back on the server, so that a copy of it no longer works anywhere, and
// ends the refresh cookie's family.
export function logout(token) {
  return post(authUrl("Logout"), {}, token);
}

// Exchanges the refresh cookie the server set at login for a new token (and a new cookie).
export async function refresh() {
  const answer = await post(authUrl("Refresh"), {});
  return answer.value;
}

export function testApi(messageText, token) {
  return post(apiUrl("TestApi"), { messageText }, token);
}

// The signed-in user's second factor: { enabled, recoveryCodesLeft }.
export function totpStatus(token) {
  return call("GET", authUrl("TotpStatus"), undefined, token);
}

// A new secret for the signed-in user: { uri, secret, qrSvg }; nothing changes until totpConfirm.
export function totpBegin(token) {
  return post(authUrl("TotpBegin"), {}, token);
}

// The first code of the new secret turns the second factor on; answers the ten recovery codes.
export async function totpConfirm(code, token) {
  const answer = await post(authUrl("TotpConfirm"), { code }, token);
  return answer.recoveryCodes;
}

// A valid code (or a recovery code) turns the second factor off.
export function totpDisable(code, token) {
  return post(authUrl("TotpDisable"), { code }, token);
}

// The signed-in user's sessions, where the server keeps them ([Security] Sessions; else a
// ServiceError with code "SessionsOff"): [{ id, created, lastUsed, clientAddress, client, current }],
// the one used last first, times in seconds since 1970.
export async function sessions(token) {
  const answer = await call("GET", authUrl("Sessions"), undefined, token);
  return answer.sessions;
}

// Ends one of the signed-in user's sessions: its refresh cookie and tokens stop working.
export function endSession(sessionId, token) {
  return post(authUrl("EndSession"), { sessionId }, token);
}

// Ends every session of the signed-in user, but the current one when keepCurrent; answers how many.
export async function logoutAll(keepCurrent, token) {
  const answer = await post(authUrl("LogoutAll"), { keepCurrent: keepCurrent ? "true" : "false" }, token);
  return answer.ended;
}
