// The web client with refresh tokens on and a one-minute access token: a page left open past the
// token's lifetime keeps working, refreshed silently through the HttpOnly cookie, and a second tab
// of the same browser is signed in by that cookie.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, addUser } from "./harness.js";

const USER = "browser.refresh";
const PASSWORD = "refresh me softly";

let server;
let browser;

before(async () => {
  addUser(USER, PASSWORD);
  server = await startServer({ settings: ["[Security]", "RefreshTokens=on", "AccessTokenMinutes=1"] });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test("a page left open past a short access lifetime keeps working", { timeout: 120000 }, async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(server.appUrl);
  await page.fill("#username", USER);
  await page.fill("#password", PASSWORD);
  await page.click("#login-button");
  await page.waitForSelector("#session-panel:not([hidden])");
  const first = await page.evaluate(() => sessionStorage.getItem("brenmoor.token"));
  const exp = JSON.parse(Buffer.from(first.split(".")[1], "base64url").toString()).exp;
  // The cookie is out of the page's reach.
  assert.equal(await page.evaluate(() => document.cookie.includes("bds_refresh")), false);
  const cookies = await context.cookies();
  const cookie = cookies.find((c) => c.name === "bds_refresh");
  assert.ok(cookie, "the refresh cookie is set");
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, "Strict");
  assert.equal(cookie.path, "/korvl/brenmoor/auth/");

  // Past the first token's expiry the page calls TestApi with the token it refreshed meanwhile.
  const wait = exp * 1000 + 1500 - Date.now();
  await page.waitForTimeout(Math.max(0, wait));
  await page.fill("#message", "still here");
  await page.click("#test-button");
  await page.waitForSelector("#test-result:not([hidden])");
  assert.equal(await page.textContent("#result-echo"), "still here");
  const now = await page.evaluate(() => sessionStorage.getItem("brenmoor.token"));
  assert.notEqual(now, first);
  await context.close();
});

test("a second tab opened with the refresh cookie is signed in", {timeout : 60000}, async () => {
    const context = await browser.newContext();
    const first = await context.newPage();
    await first.goto(server.appUrl);
    await first.fill("#username", USER);
    await first.fill("#password", PASSWORD);
    await first.click("#login-button");
    await first.waitForSelector("#session-panel:not([hidden])");
    const firstToken = await first.evaluate(() => sessionStorage.getItem("brenmoor.token"));

    // A new tab has no token in its own storage: the cookie gets it one, without a password.
    const second = await context.newPage();
    await second.goto(server.appUrl);
    await second.waitForSelector("#session-panel:not([hidden])");
    assert.equal(await second.textContent("#claim-user"), USER);
    const secondToken = await second.evaluate(() => sessionStorage.getItem("brenmoor.token"));
    assert.ok(secondToken);
    assert.notEqual(secondToken, firstToken);
    await second.fill("#message", "second tab");
    await second.click("#test-button");
    await second.waitForSelector("#test-result:not([hidden])");
    assert.equal(await second.textContent("#result-echo"), "second tab");

    // A browser without the cookie gets the sign-in form.
    const other = await (await browser.newContext()).newPage();
    await other.goto(server.appUrl);
    await other.waitForSelector("#login-panel:not([hidden])");
    await other.waitForTimeout(500);
    assert.equal(await other.isVisible("#session-panel"), false);
    await other.context().close();
    await context.close();
});
