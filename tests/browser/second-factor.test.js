// The web client with a second factor: enrolment from the signed-in page, the code step after the
// password, wrong codes, recovery codes and turning it off. Codes are computed here from the key the
// page shows, as an authenticator app would.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, screenshot, addUser } from "./harness.js";
import { totpCode, currentStep, wrongCode } from "./totp.js";

const PASSWORD = "two factors are better than one";
// The test database outlives a run, and a user's second factor with it: names of this run alone.
const RUN = Date.now().toString(36);
const PRODUCT = "brenmoor Data Server";

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function openApp() {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(server.appUrl);
  return { page, close: () => context.close() };
}

const activeId = (page) => page.evaluate(() => document.activeElement.id);
const token = (page) => page.evaluate(() => sessionStorage.getItem("brenmoor.token"));

async function enterPassword(page, user, password = PASSWORD) {
  await page.fill("#username", user);
  await page.fill("#password", password);
  await page.click("#login-button");
}

async function enterCode(page, code) {
  await page.fill("#code", code);
  await page.click("#code-button");
}

async function signOut(page) {
  await page.click("#logout-button");
  await page.waitForSelector("#login-panel:not([hidden])");
}

async function stateText(page, pattern) {
  await page.waitForFunction((source) => new RegExp(source).test(document.getElementById("totp-state").textContent),
    pattern.source);
  return page.textContent("#totp-state");
}

// Turns the second factor on from the signed-in page: the key it shows, the step of the first code
// and the recovery codes.
async function enrol(page) {
  await stateText(page, /is off/);
  await page.click("#totp-begin");
  await page.waitForSelector("#totp-enrol:not([hidden])");
  const key = await page.textContent("#totp-secret");
  const step = currentStep();
  await page.fill("#totp-code", totpCode(key, step));
  await page.click("#totp-confirm-button");
  await page.waitForSelector("#totp-recovery:not([hidden])");
  const recoveryCodes = await page.$$eval("#totp-recovery-codes li", (items) => items.map((i) => i.textContent));
  await page.click("#totp-recovery-done");
  return { key, step, recoveryCodes };
}

async function assertFieldError(page, field, box, text) {
  await page.waitForSelector(`#${box}:not([hidden])`);
  assert.equal(await page.textContent(`#${box} .text`), text);
  assert.match(await page.textContent(`#${box}`), /^Error:/);
  assert.equal(await page.getAttribute(`#${field}`, "aria-invalid"), "true");
  assert.ok((await page.getAttribute(`#${field}`, "aria-describedby")).split(" ").includes(box));
  assert.equal(await activeId(page), field);
  assert.equal(await page.inputValue(`#${field}`), "");
}

const WRONG_CODE = "The code is wrong. Enter the code your app shows now.";

test("enrolment: QR code and key, a first code turns it on, recovery codes shown once, off with a code", async () => {
  const user = `browser.totp.enrol.${RUN}`;
  addUser(user, PASSWORD);
  const { page, close } = await openApp();
  await enterPassword(page, user);
  await page.waitForSelector("#session-panel:not([hidden])");
  assert.match(await stateText(page, /is off/), /password alone/);

  await page.click("#totp-begin");
  await page.waitForSelector("#totp-enrol:not([hidden])");
  assert.equal(await activeId(page), "totp-code");
  assert.equal(await page.isVisible("#totp-begin"), false);
  const key = await page.textContent("#totp-secret");
  assert.match(key, /^[A-Z2-7]{32}$/);
  const uri = new URL(await page.textContent("#totp-uri"));
  assert.equal(uri.protocol, "otpauth:");
  assert.equal(uri.host, "totp");
  assert.equal(uri.searchParams.get("secret"), key);
  assert.ok(decodeURIComponent(uri.pathname).endsWith(`:${user}`), uri.pathname);
  // The QR code is drawn: an SVG image the browser decoded, square.
  assert.match(await page.getAttribute("#totp-qr", "src"), /^data:image\/svg\+xml;base64,/);
  const qr = await page.$eval("#totp-qr", (img) => img.decode().then(() => [img.naturalWidth, img.naturalHeight]));
  assert.ok(qr[0] > 0 && qr[0] === qr[1], `QR size ${qr}`);
  await screenshot(page, "20-totp-begin");

  // A wrong first code changes nothing and asks again.
  await page.fill("#totp-code", wrongCode(key));
  await page.click("#totp-confirm-button");
  await assertFieldError(page, "totp-code", "totp-error", WRONG_CODE);
  assert.equal(await page.isVisible("#totp-recovery"), false);

  const step = currentStep();
  await page.keyboard.type(totpCode(key, step));
  assert.equal(await page.getAttribute("#totp-code", "aria-invalid"), null);
  await page.keyboard.press("Enter");
  await page.waitForSelector("#totp-recovery:not([hidden])");
  assert.equal(await page.isVisible("#totp-error"), false);
  assert.equal(await activeId(page), "totp-recovery-title");
  const codes = await page.$$eval("#totp-recovery-codes li", (items) => items.map((i) => i.textContent));
  assert.equal(codes.length, 10);
  assert.equal(new Set(codes).size, 10);
  assert.match(await page.textContent("#totp-state"), /is on.*10 recovery codes are left/);
  assert.equal(await page.isVisible("#totp-enrol"), false);
  await screenshot(page, "21-totp-recovery-codes");

  // Put away, the codes leave the page; a reload shows the state, never the codes.
  await page.click("#totp-recovery-done");
  assert.equal(await page.$$eval("#totp-recovery-codes li", (items) => items.length), 0);
  await page.reload();
  await page.waitForSelector("#session-panel:not([hidden])");
  await stateText(page, /is on.*10 recovery codes are left/);
  assert.doesNotMatch(await page.content(), new RegExp(codes[0]));
  assert.equal(await page.isVisible("#totp-begin"), false);

  // Turning it off takes a valid code; a wrong one is refused and marked.
  await page.fill("#totp-disable-code", wrongCode(key));
  await page.click("#totp-disable-button");
  await assertFieldError(page, "totp-disable-code", "totp-error", WRONG_CODE);
  await page.fill("#totp-disable-code", totpCode(key, step + 1));
  await page.click("#totp-disable-button");
  await stateText(page, /is off/);
  assert.equal(await page.textContent("#totp-status"), "The second factor is off.");
  assert.equal(await activeId(page), "totp-begin");

  // Off again: the password alone signs in.
  await signOut(page);
  await enterPassword(page, user);
  await page.waitForSelector("#session-panel:not([hidden])");
  await close();
});

test("sign-in asks for the code after the password; a wrong or used code is refused", async () => {
  const user = `browser.totp.code.${RUN}`;
  addUser(user, PASSWORD);
  const { page, close } = await openApp();
  await enterPassword(page, user);
  await page.waitForSelector("#session-panel:not([hidden])");
  const { key, step } = await enrol(page);
  await signOut(page);

  // A wrong password answers as for anyone: no code step.
  await enterPassword(page, user, "not the password");
  await page.waitForSelector("#login-error:not([hidden])");
  assert.equal(await page.textContent("#login-error .text"), "The user name or the password is wrong.");
  assert.equal(await page.isVisible("#code-panel"), false);

  await page.fill("#password", PASSWORD);
  await page.click("#login-button");
  await page.waitForSelector("#code-panel:not([hidden])");
  assert.equal(await page.isVisible("#login-panel"), false);
  assert.equal(await page.title(), `Enter your code – ${PRODUCT}`);
  assert.equal(await activeId(page), "code");
  assert.equal(await token(page), null);
  await screenshot(page, "22-code-step");

  await page.click("#code-button");
  await page.waitForSelector("#code-error:not([hidden])");
  assert.equal(await page.textContent("#code-error .text"),
    "Please enter the code from your authenticator app or a recovery code.");
  assert.equal(await page.getAttribute("#code", "aria-describedby"), "code-hint code-error");

  await enterCode(page, wrongCode(key));
  await assertFieldError(page, "code", "code-error", WRONG_CODE);
  assert.equal(await token(page), null);
  await screenshot(page, "23-wrong-code");

  await page.keyboard.type(totpCode(key, step + 1));
  await page.keyboard.press("Enter");
  await page.waitForSelector("#session-panel:not([hidden])");
  assert.equal(await page.textContent("#claim-user"), user);
  assert.ok(await token(page));
  assert.equal(await page.isVisible("#code-panel"), false);
  await stateText(page, /is on/);

  // The same code a second time is refused; Cancel leads back to the password, the name kept.
  await signOut(page);
  await enterPassword(page, user);
  await page.waitForSelector("#code-panel:not([hidden])");
  await enterCode(page, totpCode(key, step + 1));
  await assertFieldError(page, "code", "code-error", WRONG_CODE);
  await page.click("#code-cancel");
  await page.waitForSelector("#login-panel:not([hidden])");
  assert.equal(await page.inputValue("#username"), user);
  assert.equal(await page.inputValue("#password"), "");
  assert.equal(await activeId(page), "password");
  assert.equal(await page.title(), `Sign in – ${PRODUCT}`);
  await close();
});

test("a recovery code signs in once; five wrong codes end the sign-in", async () => {
  const user = `browser.totp.recovery.${RUN}`;
  addUser(user, PASSWORD);
  const { page, close } = await openApp();
  await enterPassword(page, user);
  await page.waitForSelector("#session-panel:not([hidden])");
  const { key, recoveryCodes } = await enrol(page);
  await signOut(page);

  await enterPassword(page, user);
  await page.waitForSelector("#code-panel:not([hidden])");
  await enterCode(page, recoveryCodes[0]);
  await page.waitForSelector("#session-panel:not([hidden])");
  await stateText(page, /9 recovery codes are left/);
  await signOut(page);

  // Used up; after five wrong codes the challenge is gone, even for the right code.
  await enterPassword(page, user);
  await page.waitForSelector("#code-panel:not([hidden])");
  await enterCode(page, recoveryCodes[0]);
  await assertFieldError(page, "code", "code-error", WRONG_CODE);
  for (let i = 0; i < 4; i++) {
    await enterCode(page, wrongCode(key));
    await assertFieldError(page, "code", "code-error", WRONG_CODE);
  }
  await enterCode(page, recoveryCodes[1]);
  await page.waitForSelector("#login-panel:not([hidden])");
  assert.equal(await page.textContent("#login-error .text"),
    "The sign-in took too long or had too many wrong codes. Please enter your password again.");
  assert.equal(await activeId(page), "password");
  assert.equal(await token(page), null);

  // A new challenge takes the unused recovery code.
  await enterPassword(page, user);
  await page.waitForSelector("#code-panel:not([hidden])");
  await enterCode(page, recoveryCodes[1]);
  await page.waitForSelector("#session-panel:not([hidden])");
  await stateText(page, /8 recovery codes are left/);
  await close();
});
