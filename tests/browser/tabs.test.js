// Two tabs of one browser, sessions on, a one-minute access token and the grace window at its
// default: past the first token's lifetime both stay signed in, one refresh serves both, and two
// refreshes asked at once go one after the other. Once with navigator.locks, once without it (the
// BroadcastChannel's claims), side by side so that the minute is waited for once.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, addUser } from "./harness.js";

const PASSWORD = "many tabs, one cookie";
const RUN = Date.now().toString(36);

let server;
let browser;

before(async () => {
  server = await startServer({
    settings: ["[Security]", "Sessions=on", "RefreshTokens=on", "AccessTokenMinutes=1"],
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const token = (page) => page.evaluate(() => sessionStorage.getItem("brenmoor.token"));
const claims = (value) => JSON.parse(Buffer.from(value.split(".")[1], "base64url").toString());

async function testCall(page, message) {
  await page.fill("#message", message);
  await page.click("#test-button");
  await page.waitForFunction((text) => document.getElementById("result-echo").textContent === text, message);
  assert.equal(await page.isVisible("#test-result"), true);
}

async function twoTabs({ locks }) {
  const user = `browser.tabs.${locks ? "locks" : "channel"}.${RUN}`;
  addUser(user, PASSWORD);
  const context = await browser.newContext();
  if (!locks) await context.addInitScript(() => delete Navigator.prototype.locks);
  const refreshes = [];
  context.on("response", (r) => {
    if (r.url().endsWith("/auth/AuthService/Refresh")) refreshes.push(r.status());
  });
  const first = await context.newPage();
  await first.goto(server.appUrl);
  assert.equal(await first.evaluate(() => "locks" in navigator), locks);
  await first.fill("#username", user);
  await first.fill("#password", PASSWORD);
  await first.click("#login-button");
  await first.waitForSelector("#session-panel:not([hidden])");
  const login = claims(await token(first));

  // The second tab is signed in by the cookie: one refresh, whose token the first tab takes too
  // when it lives longer than its own.
  const second = await context.newPage();
  await second.goto(server.appUrl);
  await second.waitForSelector("#session-panel:not([hidden])");
  assert.deepEqual(refreshes, [200]);
  const opened = claims(await token(second));
  assert.equal(opened.sid, login.sid);

  // Past the lifetime of both tokens: each tab's own timer came, and one refresh served both.
  const until = Math.max(login.exp, opened.exp) * 1000 + 1500;
  await first.waitForTimeout(Math.max(0, until - Date.now()));
  await testCall(first, "first tab");
  await testCall(second, "second tab");
  assert.deepEqual(refreshes, [200, 200], "one refresh for both tabs");
  const held = [await token(first), await token(second)];
  assert.equal(held[0], held[1]);
  assert.equal(claims(held[0]).sid, login.sid);
  assert.ok(claims(held[0]).exp > Math.max(login.exp, opened.exp));

  // Refreshes asked in both tabs at the same moment are sent one after the other: the second with
  // the first's successor cookie, so each gets a token of its own (a reuse within the grace window
  // would have answered the same one twice).
  const ask = (page) =>
    page.evaluate(async () => {
      const { refreshInTurn } = await import(new URL("js/tabs.js", location.href));
      const { refresh } = await import(new URL("js/services.js", location.href));
      return refreshInTurn(() => null, refresh);
    });
  const both = await Promise.all([ask(first), ask(second)]);
  assert.notEqual(both[0], both[1]);
  assert.deepEqual(refreshes, [200, 200, 200, 200]);
  await testCall(first, "after both");
  await context.close();
}

test("two tabs past a short access lifetime stay signed in with one refresh between them", { timeout: 150000 },
  async () => {
    await Promise.all([twoTabs({ locks: true }), twoTabs({ locks: false })]);
  });
