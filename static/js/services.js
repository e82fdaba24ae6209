// Calls of the server's operations. Each returns the parsed JSON answer or throws a ServiceError
// whose text is fit to show to the user.
import { authUrl, apiUrl } from "./endpoints.js";

// The server's refusal of a token issued to another version of this client.
const OUTDATED_CLIENT = "Client version is out of date";

export class ServiceError extends Error {
  constructor(message, status, outdatedClient = false) {
    super(message);
    this.status = status;
    this.outdatedClient = outdatedClient;
  }
}

async function post(url, body, token) {
  const headers = { "Content-Type": "application/json", Accept: "application/json" };
  if (token) headers.Authorization = `Bearer ${token}`;
  let response;
  try {
    response = await fetch(url, { method: "POST", headers, body: JSON.stringify(body) });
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
  if (!response.ok) {
    const detail = data?.error?.message ?? text;
    throw new ServiceError(describeFailure(response.status, detail), response.status,
      response.status === 401 && detail === OUTDATED_CLIENT);
  }
  return data;
}

function describeFailure(status, detail) {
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

export async function login(username, passwordHash, clientVersion) {
  const answer = await post(authUrl("Login"), { username, password: passwordHash, clientVersion });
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
