// The web client in a real browser, served by the app server and talking to the auth and api servers.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, screenshot, addUser } from "./harness.js";

const USER = "browser.user";
const PASSWORD = "correct horse battery staple";

let server;
let browser;
// The contexts being closed after their page: the browser closes only once they are done.
const closingContexts = [];

before(async () => {
  addUser(USER, PASSWORD);
  server = await startServer({ webClientVersion: "1.0.0" });
  browser = await launchBrowser();
});

after(async () => {
  await Promise.all(closingContexts);
  await browser?.close();
  await server?.stop();
});

const PRODUCT = "brenmoor Data Server";

// A page of the web client; every response it sees is kept, so that a test can tell that none was
// missing (404), the icon included.
async function openApp(options = {}) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  const responses = [];
  page.on("response", (r) => responses.push({ url: r.url(), status: r.status(), method: r.request().method() }));
  await page.goto(server.appUrl);
  page.on("close", () => closingContexts.push(context.close().catch(() => {})));
  return { page, responses };
}

function assertNothingMissing(responses) {
  assert.deepEqual(responses.filter((r) => r.status >= 400 && r.status !== 401), [], "no request fails");
}

async function versionChecked(page, responses) {
  // Seen during the load or waited for now.
  if (!responses.some((r) => r.url.endsWith("/auth/AuthService/VerifyVersion")))
    await page.waitForResponse((r) => r.url().endsWith("/auth/AuthService/VerifyVersion"));
}

async function signIn(page, password) {
  await page.fill("#username", USER);
  await page.fill("#password", password);
  await page.click("#login-button");
}

// The WCAG contrast ratio of an element's text colour on its background colour.
async function textContrast(page, selector) {
  return page.$eval(selector, (element) => {
    const style = getComputedStyle(element);
    const luminance = (colour) => {
      const [r, g, b] = colour.match(/[\d.]+/g).slice(0, 3).map((v) => {
        const c = Number(v) / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [a, b] = [luminance(style.color), luminance(style.backgroundColor)].sort((x, y) => y - x);
    return (a + 0.05) / (b + 0.05);
  });
}

const activeId = (page) => page.evaluate(() => document.activeElement.id);

test("the page loads with its icon and title, and the version check passes", async () => {
  const { page, responses } = await openApp();
  await versionChecked(page, responses);
  assert.equal(await page.isVisible("#version-panel"), false);
  assert.ok(responses.some((r) => r.url.endsWith("/app/") && r.status === 200));
  assert.equal(await page.title(), `Sign in – ${PRODUCT}`);
  // The icon the page names is there (a browser asks for it when it shows the tab).
  const icon = await page.$eval("link[rel=icon]", (link) => link.href);
  const answer = await page.request.get(icon);
  assert.equal(answer.status(), 200);
  assert.equal(answer.headers()["content-type"], "image/svg+xml");
  assertNothingMissing(responses);
  await screenshot(page, "01-loaded");
  await page.close();
});

test("a newer webClientVersion shows the plain panel and keeps sign-in disabled until reload", async () => {
  server.setWebClientVersion("2.0.0");
  try {
    const { page, responses } = await openApp();
    await page.waitForSelector("#version-panel:not([hidden])");
    assert.equal(await page.getAttribute("#version-panel", "role"), "alert");
    assert.equal(await page.textContent("#version-title"), "A newer version of this page is available");
    // None of the server's own wording reaches the reader.
    assert.doesNotMatch(await page.textContent("body"), /mismatch|clear cache/i);
    for (const id of ["username", "password", "login-button"])
      assert.equal(await page.isDisabled(`#${id}`), true, id);
    assert.equal(await activeId(page), "reload-button");
    assert.equal(await page.title(), `Newer version available – ${PRODUCT}`);
    assertNothingMissing(responses);
    await screenshot(page, "02-version-mismatch");

    // Once the server and the page agree again, the reload gives a working sign-in.
    server.setWebClientVersion("1.0.0");
    const checked = page.waitForResponse((r) => r.url().endsWith("/auth/AuthService/VerifyVersion"));
    await page.click("#reload-button");
    await checked;
    assert.equal(await page.isVisible("#version-panel"), false);
    assert.equal(await page.isDisabled("#login-button"), false);
    await page.close();
  } finally {
    server.setWebClientVersion("1.0.0");
  }
});

test("a wrong password is announced as an error, and the password field is emptied, focused and marked", async () => {
  const { page, responses } = await openApp();
  await versionChecked(page, responses);
  await signIn(page, "not the password");
  await page.waitForSelector("#login-error:not([hidden])");
  assert.equal(await page.getAttribute("#login-error", "role"), "alert");
  assert.equal(await page.textContent("#login-error .text"), "The user name or the password is wrong.");
  assert.match(await page.textContent("#login-error"), /^Error:/);
  assert.ok(await page.isVisible("#login-error .icon"));
  assert.ok(await textContrast(page, "#login-error") >= 4.5, "the error text stands out from its background");
  // An error does not look like a notice.
  const colour = (selector) => page.$eval(selector, (e) => getComputedStyle(e).color);
  assert.notEqual(await colour("#login-error"), await colour("#login-status"));
  assert.equal(await activeId(page), "password");
  assert.equal(await page.inputValue("#password"), "");
  assert.equal(await page.getAttribute("#password", "aria-invalid"), "true");
  assert.equal(await page.getAttribute("#password", "aria-describedby"), "login-error");
  assert.equal(await page.getAttribute("#username", "aria-invalid"), null);
  assert.equal(await page.evaluate(() => sessionStorage.length), 0);
  await screenshot(page, "03-wrong-password");

  // Typing the right one there and pressing Enter signs in and clears the error.
  await page.keyboard.type(PASSWORD);
  assert.equal(await page.getAttribute("#password", "aria-invalid"), null);
  await page.keyboard.press("Enter");
  await page.waitForSelector("#session-panel:not([hidden])");
  assert.equal(await page.isVisible("#login-error"), false);
  assertNothingMissing(responses);
  await page.close();
});

test("empty fields are marked and the first of them gets the focus", async () => {
  const { page, responses } = await openApp();
  await versionChecked(page, responses);
  await page.fill("#username", USER);
  await page.click("#login-button");
  await page.waitForSelector("#login-error:not([hidden])");
  assert.equal(await page.textContent("#login-error .text"), "Please enter your user name and your password.");
  assert.equal(await page.getAttribute("#username", "aria-invalid"), null);
  assert.equal(await page.getAttribute("#password", "aria-invalid"), "true");
  assert.equal(await activeId(page), "password");
  await screenshot(page, "04-empty-field");
  await page.close();
});

test("signing in, calling TestApi and signing out; times in the reader's locale and zone", async () => {
  const { page, responses } = await openApp({ locale: "de-DE", timezoneId: "Europe/Berlin" });
  await versionChecked(page, responses);
  await signIn(page, PASSWORD);
  await page.waitForSelector("#session-panel:not([hidden])");
  assert.equal(await page.textContent("#claim-user"), USER);
  assert.ok(await page.evaluate(() => sessionStorage.getItem("brenmoor.token")));
  assert.equal(await page.title(), `Signed in – ${PRODUCT}`);
  for (const id of ["claim-issued", "claim-expires"]) {
    const text = await page.textContent(`#${id}`);
    assert.match(text, /^\d{2}\.\d{2}\.\d{4}, \d{2}:\d{2}:\d{2} (MEZ|MESZ|GMT\+[12]|CES?T)$/, `${id}: ${text}`);
    assert.ok(!Number.isNaN(Date.parse(await page.getAttribute(`#${id}`, "datetime"))), id);
  }
  await screenshot(page, "05-signed-in");

  await page.fill("#message", "hello from the browser");
  await page.click("#test-button");
  await page.waitForSelector("#test-result:not([hidden])");
  assert.equal(await page.textContent("#result-echo"), "hello from the browser");
  assert.equal(await page.textContent("#result-version"), "1.0.0");
  assert.match(await page.textContent("#result-time"), /^\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})?$/);
  assert.match(await page.textContent("#test-result"), /Server's local time/);
  // The service's note to developers is no message for the reader.
  assert.doesNotMatch(await page.textContent("body"), /endpoint is reachable|middleware/);
  await screenshot(page, "06-test-api");

  await page.click("#logout-button");
  await page.waitForSelector("#login-panel:not([hidden])");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("brenmoor.token")), null);
  assert.equal(await page.textContent("#login-status"), "You are signed out.");
  assert.equal(await page.isVisible("#login-error"), false);
  assertNothingMissing(responses);
  await screenshot(page, "07-signed-out");
  await page.close();
});

// Replays a token from the page with fetch: TestApi's status.
function replay(page, token) {
  return page.evaluate(async (t) => {
    const url = new URL("../api/ApiService/TestApi", location.href.replace(/[^/]*$/, ""));
    const response = await fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${t}` },
      body: JSON.stringify({ messageText: "replayed" }),
    });
    return response.status;
  }, token);
}

test("signing out takes the token back: replayed from the page it is refused", async () => {
  const { page, responses } = await openApp();
  await versionChecked(page, responses);
  await signIn(page, PASSWORD);
  await page.waitForSelector("#session-panel:not([hidden])");
  const token = await page.evaluate(() => sessionStorage.getItem("brenmoor.token"));
  assert.equal(await replay(page, token), 200);
  const loggedOut = page.waitForResponse((r) => r.url().endsWith("/auth/AuthService/Logout"));
  await page.click("#logout-button");
  assert.equal((await loggedOut).status(), 204);
  await page.waitForSelector("#login-panel:not([hidden])");
  assert.equal(await replay(page, token), 401);
  await page.close();
});

test("signing out while the server cannot be reached still signs out here", async () => {
  const { page, responses } = await openApp();
  await versionChecked(page, responses);
  await signIn(page, PASSWORD);
  await page.waitForSelector("#session-panel:not([hidden])");
  await page.route("**/auth/AuthService/Logout", (route) => route.abort());
  await page.click("#logout-button");
  await page.waitForSelector("#login-panel:not([hidden])");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("brenmoor.token")), null);
  assert.equal(await page.textContent("#login-status"), "You are signed out.");
  assert.equal(await page.isVisible("#login-error"), false);
  await page.close();
});

test("a call from another origin passes the CORS preflight and logs in", async () => {
  // The page comes from localhost, the services are addressed as 127.0.0.1: another origin, so the
  // browser sends a preflight before the JSON post.
  const page = await browser.newPage();
  const methods = [];
  page.on("response", (r) => methods.push(`${r.request().method()} ${r.status()}`));
  await page.goto(server.appUrl.replace("127.0.0.1", "localhost"));
  const loginUrl = `${server.baseUrl}auth/AuthService/Login`;
  const { hash } = await page.evaluate(async () => {
    const { sha256Hex } = await import("./js/hash.js");
    return { hash: await sha256Hex("correct horse battery staple") };
  });
  const answer = await page.evaluate(async ({ url, user, hash }) => {
    const r = await fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ username: user, password: hash, clientVersion: "1.0.0" }),
    });
    return { status: r.status, body: await r.json() };
  }, { url: loginUrl, user: USER, hash });
  assert.equal(answer.status, 200);
  assert.equal(answer.body.value.split(".").length, 3);
  assert.ok(server.output().includes("--Resp.StatusCode: 200 Resp.StatusReason: OK on OPTIONS"),
    "the preflight reached the auth server and was answered 200");
  await page.close();
});

test("keyboard alone signs in, and the page fits a window at 200 % zoom", async () => {
  // 200 % zoom of a 1280-pixel window leaves a 640-pixel layout viewport.
  const page = await browser.newPage({ viewport: { width: 640, height: 720 } });
  // Watched for before the page loads: the check may be answered before the load ends.
  const checked = page.waitForResponse((r) => r.url().endsWith("/auth/AuthService/VerifyVersion"));
  await page.goto(server.appUrl);
  await checked;
  assert.equal(await page.evaluate(() => document.activeElement.id), "username");
  await page.keyboard.type(USER);
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "password");
  await page.keyboard.type(PASSWORD);
  await page.keyboard.press("Enter");
  await page.waitForSelector("#session-panel:not([hidden])");
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
    "no horizontal scrolling");
  await screenshot(page, "09-keyboard-zoom");
  await page.close();
});

test("a damaged stored token leads back to the sign-in form", async () => {
  const { page } = await openApp();
  await page.evaluate(() => sessionStorage.setItem("brenmoor.token", "not.a-token"));
  await page.reload();
  await page.waitForSelector("#login-panel:not([hidden])");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("brenmoor.token")), null);
  await page.close();
});
