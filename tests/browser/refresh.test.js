// The web client with refresh tokens on and a one-minute access token: a page left open past the
// token's lifetime keeps working, refreshed silently through the HttpOnly cookie.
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
