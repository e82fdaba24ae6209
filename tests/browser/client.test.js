// The web client in a real browser, served by the app server and talking to the auth and api servers.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, screenshot, addUser } from "./harness.js";

const USER = "browser.user";
const PASSWORD = "correct horse battery staple";

let server;
let browser;

before(async () => {
  addUser(USER, PASSWORD);
  server = await startServer({ webClientVersion: "1.0.0" });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function openApp() {
  const page = await browser.newPage();
  const responses = [];
  page.on("response", (r) => responses.push({ url: r.url(), status: r.status(), method: r.request().method() }));
  await page.goto(server.appUrl);
  return { page, responses };
}

async function signIn(page, password) {
  await page.fill("#username", USER);
  await page.fill("#password", password);
  await page.click("#login-button");
}

test("the page loads from the app server and the version check passes", async () => {
  const { page, responses } = await openApp();
  // Seen during the load or waited for now.
  if (!responses.some((r) => r.url.endsWith("/auth/AuthService/VerifyVersion")))
    await page.waitForResponse((r) => r.url().endsWith("/auth/AuthService/VerifyVersion"));
  assert.equal(await page.isVisible("#version-panel"), false);
  assert.ok(responses.some((r) => r.url.endsWith("/app/") && r.status === 200));
  await screenshot(page, "01-loaded");
  await page.close();
});

test("a changed webClientVersion shows the mismatch text and a reload button", async () => {
  server.setWebClientVersion("2.0.0");
  try {
    const { page } = await openApp();
    await page.waitForSelector("#version-panel:not([hidden])");
    const text = await page.textContent("#version-error");
    assert.match(text, /webApp version mismatch/);
    assert.match(text, /Client version: 1\.0\.0/);
    assert.match(text, /Server version: 2\.0\.0/);
    assert.ok(await page.isVisible("#reload-button"));
    await screenshot(page, "02-version-mismatch");
    await page.close();
  } finally {
    server.setWebClientVersion("1.0.0");
  }
});

test("a wrong password shows the refusal in plain words", async () => {
  const { page } = await openApp();
  await signIn(page, "not the password");
  await page.waitForFunction(() => document.querySelector("#login-status").textContent.includes("wrong"));
  assert.equal(await page.textContent("#login-status"), "The user name or the password is wrong.");
  assert.equal(await page.evaluate(() => sessionStorage.length), 0);
  await screenshot(page, "03-wrong-password");
  await page.close();
});

test("signing in, calling TestApi and signing out", async () => {
  const { page } = await openApp();
  await signIn(page, PASSWORD);
  await page.waitForSelector("#session-panel:not([hidden])");
  assert.equal(await page.textContent("#claim-user"), USER);
  assert.ok(await page.evaluate(() => sessionStorage.getItem("brenmoor.token")));
  await screenshot(page, "04-signed-in");

  await page.fill("#message", "hello from the browser");
  await page.click("#test-button");
  await page.waitForSelector("#test-result:not([hidden])");
  assert.equal(await page.textContent("#result-echo"), "hello from the browser");
  assert.equal(await page.textContent("#result-version"), "1.0.0");
  await screenshot(page, "05-test-api");

  await page.click("#logout-button");
  await page.waitForSelector("#login-panel:not([hidden])");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("brenmoor.token")), null);
  await screenshot(page, "06-signed-out");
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
