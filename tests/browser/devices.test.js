// The web client's list of devices with sessions on: two sign-ins of one user listed, this device
// marked; one device, all others and every device signed out from the list, and the ones signed
// out refused at their next call. With sessions off the list is not shown at all.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, screenshot, addUser } from "./harness.js";

const PASSWORD = "one account, many devices";
// The test database outlives a run, and the sessions of a user with it: names of this run alone.
const RUN = Date.now().toString(36);
const LAPTOP = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
const PHONE =
  "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Mobile Safari/537.36";
const SIGNED_OUT = "Your session is no longer valid. Please sign in again.";

let server;
let browser;

before(async () => {
  server = await startServer({ settings: ["[Security]", "Sessions=on", "RefreshTokens=on"] });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// A browser of its own (its own cookie, so its own session) with this User-Agent, signed in.
async function signedIn(url, user, userAgent) {
  const context = await browser.newContext({ userAgent });
  const page = await context.newPage();
  await page.goto(url);
  await page.fill("#username", user);
  await page.fill("#password", PASSWORD);
  await page.click("#login-button");
  await page.waitForSelector("#session-panel:not([hidden])");
  return { page, context };
}

async function deviceCount(page, count) {
  const text = count === 1 ? "You are signed in on 1 device." : `You are signed in on ${count} devices.`;
  await page.waitForFunction((wanted) => document.getElementById("devices-count").textContent === wanted, text);
  assert.equal(await page.$$eval("#devices-list li", (items) => items.length), count);
}

const devices = (page) =>
  page.$$eval("#devices-list li", (items) =>
    items.map((item) => ({
      id: item.dataset.sessionId,
      label: item.querySelector("h3").textContent,
      client: item.querySelector(".client")?.textContent,
      facts: [...item.querySelectorAll("dd")].map((dd) => dd.textContent),
      times: [...item.querySelectorAll("time")].map((time) => time.dateTime),
      endButton: Boolean(item.querySelector("button.end-device")),
    })),
  );

const sid = (page) =>
  page.evaluate(() => JSON.parse(atob(sessionStorage.getItem("brenmoor.token").split(".")[1].replace(/-/g, "+")
    .replace(/_/g, "/"))).sid);

// The page's next call (the test call) finds its session ended: back to the sign-in form, told why.
// Its refresh cookie ended too: a reload does not sign it in again (where the browser still has the
// mark of a sign-in, the reload tries the cookie and is refused).
async function refusedAtNextCall(page, { cookieTried = true } = {}) {
  await page.click("#test-button");
  await page.waitForSelector("#login-panel:not([hidden])");
  assert.equal(await page.textContent("#login-error .text"), SIGNED_OUT);
  assert.equal(await page.isVisible("#devices-panel"), false);
  const answered = page.waitForResponse((r) =>
    r.url().endsWith(cookieTried ? "/auth/AuthService/Refresh" : "/auth/AuthService/VerifyVersion"));
  await page.reload();
  const answer = await answered;
  if (cookieTried) assert.equal(answer.status(), 401);
  await page.waitForSelector("#login-panel:not([hidden])");
  assert.equal(await page.isVisible("#session-panel"), false);
  assert.equal(await page.evaluate(() => sessionStorage.getItem("brenmoor.token")), null);
}

async function testCallWorks(page) {
  await page.click("#test-button");
  await page.waitForSelector("#test-result:not([hidden])");
  assert.equal(await page.textContent("#test-status"), "The server accepted the token.");
}

test("two sign-ins are listed, this device marked; signing out the other refuses it at its next call", async () => {
  const user = `browser.devices.one.${RUN}`;
  addUser(user, PASSWORD);
  const laptop = await signedIn(server.appUrl, user, LAPTOP);
  await deviceCount(laptop.page, 1);
  const phone = await signedIn(server.appUrl, user, PHONE);
  await deviceCount(phone.page, 2);
  // The laptop's list was made before the phone signed in: a reload shows both.
  await laptop.page.reload();
  await deviceCount(laptop.page, 2);
  await screenshot(laptop.page, "30-devices");

  const laptopSid = await sid(laptop.page);
  const phoneSid = await sid(phone.page);
  assert.notEqual(laptopSid, phoneSid);
  const listed = Object.fromEntries((await devices(laptop.page)).map((d) => [d.id, d]));
  assert.deepEqual(Object.keys(listed).sort(), [laptopSid, phoneSid].sort());
  assert.equal(listed[laptopSid].label, "Firefox on Linux This device");
  assert.equal(listed[phoneSid].label, "Chrome on Android");
  assert.equal(listed[laptopSid].client, LAPTOP);
  assert.equal(listed[phoneSid].client, PHONE);
  assert.equal(listed[laptopSid].endButton, false);
  assert.equal(listed[phoneSid].endButton, true);
  for (const device of Object.values(listed)) {
    assert.equal(device.facts[0], "127.0.0.1");
    assert.equal(device.times.length, 2);
    for (const time of device.times) assert.ok(Math.abs(Date.parse(time) - Date.now()) < 120000, time);
  }
  assert.equal(await laptop.page.isVisible("#devices-end-others"), true);
  // The phone sees the same two, itself marked.
  const onPhone = Object.fromEntries((await devices(phone.page)).map((d) => [d.id, d.endButton]));
  assert.deepEqual(onPhone, { [laptopSid]: true, [phoneSid]: false });

  await laptop.page.click(`#devices-list li[data-session-id="${phoneSid}"] button.end-device`);
  await deviceCount(laptop.page, 1);
  assert.equal(await laptop.page.textContent("#devices-status"), "The device is signed out.");
  assert.equal(await laptop.page.evaluate(() => document.activeElement.id), "devices-count");
  assert.equal(await laptop.page.isVisible("#devices-end-others"), false);
  await testCallWorks(laptop.page);

  await refusedAtNextCall(phone.page);
  await laptop.context.close();
  await phone.context.close();
});

test("all other devices, then every device, are signed out from the list", async () => {
  const user = `browser.devices.all.${RUN}`;
  addUser(user, PASSWORD);
  const phone = await signedIn(server.appUrl, user, PHONE);
  const laptop = await signedIn(server.appUrl, user, LAPTOP);
  // A second tab of the laptop's browser: signed in by its cookie, in the same session.
  const tab = await laptop.context.newPage();
  await tab.goto(server.appUrl);
  await tab.waitForSelector("#session-panel:not([hidden])");
  await deviceCount(tab, 2);
  assert.equal(await sid(tab), await sid(laptop.page));
  await deviceCount(laptop.page, 2);

  await laptop.page.click("#devices-end-others");
  await deviceCount(laptop.page, 1);
  assert.equal(await laptop.page.textContent("#devices-status"), "Every other device is signed out.");
  await refusedAtNextCall(phone.page);
  await testCallWorks(tab);

  await laptop.page.click("#devices-end-all");
  await laptop.page.waitForSelector("#login-panel:not([hidden])");
  assert.equal(await laptop.page.textContent("#login-status"), "You are signed out on every device.");
  assert.equal(await laptop.page.isVisible("#devices-panel"), false);
  await screenshot(laptop.page, "31-signed-out-everywhere");
  // The other tab of that browser is refused at its next call as well; the sign-out took the
  // browser's mark of a sign-in, so its reload does not try the cookie.
  await refusedAtNextCall(tab, { cookieTried: false });
  await laptop.context.close();
  await phone.context.close();
});

test("with sessions off the list of devices is neither asked for nor shown", async () => {
  const off = await startServer();
  try {
    const user = `browser.devices.off.${RUN}`;
    addUser(user, PASSWORD);
    const context = await browser.newContext();
    const page = await context.newPage();
    const asked = [];
    page.on("request", (r) => r.url().endsWith("/AuthService/Sessions") && asked.push(r.url()));
    await page.goto(off.appUrl);
    await page.fill("#username", user);
    await page.fill("#password", PASSWORD);
    await page.click("#login-button");
    await page.waitForSelector("#session-panel:not([hidden])");
    // The second factor's panel asks the server too: once it has answered, the page is done.
    await page.waitForFunction(() => document.getElementById("totp-state").textContent !== "");
    assert.equal(await page.isVisible("#devices-panel"), false);
    assert.deepEqual(asked, []);
    await context.close();
  } finally {
    await off.stop();
  }
});
