// Service URLs derived from where this page was loaded from: the "app" segment of the page's path
// becomes "auth" or "api", so the client works under any base URL the server is configured with.

function serverBase(segment, location = window.location) {
  const parts = location.pathname.split("/");
  let index = -1;
  parts.forEach((part, i) => {
    if (part.toLowerCase() === "app") index = i;
  });
  const base = index >= 0 ? parts.slice(0, index) : parts.slice(0, -1);
  return `${location.origin}${base.join("/")}/${segment}/`;
}

export function authUrl(operation, location) {
  return `${serverBase("auth", location)}AuthService/${operation}`;
}

export function apiUrl(operation, location) {
  return `${serverBase("api", location)}ApiService/${operation}`;
}
