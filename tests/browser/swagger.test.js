// Both Swagger UI pages in a real browser on a machine without internet: every request that leaves
// 127.0.0.1 is refused. The servers serve the pinned Swagger UI files themselves and the browser
// checks their integrity hashes; a server without the files sends a page whose text links the
// document.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { createHash } from "node:crypto";
import { dirname, join } from "node:path";
import { startServer, launchBrowser, screenshot, addUser } from "./harness.js";

const USER = "swagger.user";
const PASSWORD = "swagger password";

let server;
let browser;

before(async () => {
  const built = join(dirname(process.env.BDS_EXECUTABLE ?? ""), "swagger-ui", "swagger-ui-bundle.js");
  assert.ok(existsSync(built), "the build put the Swagger UI files beside the executable");
  addUser(USER, PASSWORD);
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function token() {
  const hash = createHash("sha256").update(PASSWORD).digest("hex");
  const r = await fetch(`${server.baseUrl}auth/AuthService/Login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ username: USER, password: hash, clientVersion: "1.0.0" }),
  });
  assert.equal(r.status, 200);
  return (await r.json()).value;
}

// A page whose every request outside 127.0.0.1 is refused, as on a machine without internet; it
// records what it asked for and what failed.
async function offlinePage() {
  const page = await browser.newPage();
  const requested = [];
  const failures = [];
  const blocked = [];
  await page.route(
    (url) => url.hostname !== "127.0.0.1",
    (route) => {
      blocked.push(route.request().url());
      return route.abort("internetdisconnected");
    },
  );
  page.on("request", (r) => requested.push(r.url()));
  page.on("requestfailed", (r) => failures.push(`${r.url()} ${r.failure()?.errorText}`));
  return { page, requested, failures, blocked };
}

test("Both Swagger UI pages render from the servers' own files with the internet out of reach", async () => {
  for (const [server_, path] of [["auth", "/AuthService/Login"], ["api", "/ApiService/TestApi"]]) {
    const { page, requested, failures, blocked } = await offlinePage();
    await page.goto(`${server.baseUrl}${server_}/swaggerui`);
    await page.locator(`.opblock-summary-path[data-path="${path}"]`).waitFor();
    assert.deepEqual(failures, [], "every Swagger UI file loaded and passed its integrity check");
    assert.deepEqual(blocked, []);
    for (const file of ["swagger-ui.css", "swagger-ui-bundle.js", "swagger-ui-standalone-preset.js"])
      assert.ok(requested.includes(`${server.baseUrl}${server_}/swaggerui/${file}`), file);
    assert.equal(await page.locator("#swagger-ui-fallback").count(), 0);
    await page.close();
  }
});

test("Without the local files and without internet the page links the document", async () => {
  const bare = await startServer({ swaggerFiles: false });
  try {
    const { page, blocked } = await offlinePage();
    await page.goto(`${bare.baseUrl}api/swaggerui`);
    const fallback = page.locator("#swagger-ui-fallback");
    await fallback.waitFor();
    assert.match(await fallback.textContent(), /^Swagger UI could not be loaded\. The API document is at /);
    const link = `${bare.baseUrl}api/openapi/swagger.json`;
    assert.equal(await fallback.locator("a").first().getAttribute("href"), link);
    assert.equal(await fallback.locator("a").nth(1).getAttribute("href"), `${bare.baseUrl}api/openapi/openapi.json`);
    assert.ok(blocked.some((url) => url.includes("swagger-ui-bundle.js")), "the page tried the network's copy");
    assert.equal(await page.locator(".opblock-summary-path").count(), 0);
    await screenshot(page, "09-swagger-offline-fallback");
    await page.close();
  } finally {
    await bare.stop();
  }
});

// Authorizes with the given text in the page's current document, runs TestApi and answers the status.
async function tryTestApi(page, authorization, message) {
  const operation = page.locator(".opblock-summary-path", { hasText: "/ApiService/TestApi" });
  await operation.waitFor();
  await page.click(".btn.authorize");
  await page.fill(".auth-container input", authorization);
  await page.click(".auth-btn-wrapper .btn.modal-btn.authorize");
  await page.click(".auth-btn-wrapper .btn-done");

  await operation.click();
  const tryItOut = page.locator(".try-out__btn");
  if (await tryItOut.count() && (await tryItOut.first().textContent()).includes("Try it out")) {
    await tryItOut.first().click();
  }
  await page.fill(".body-param textarea", JSON.stringify({ messageText: message }));
  await page.click(".btn.execute");
  const status = page.locator(".live-responses-table .response .response-col_status").first();
  await status.waitFor();
  return (await status.textContent()).trim();
}

test("Authorize takes the token alone in the OpenAPI 3.0 document, which the page shows first", async () => {
  const { page, failures } = await offlinePage();
  await page.goto(`${server.baseUrl}api/swaggerui`);
  await page.locator(".opblock-summary-path", { hasText: "/ApiService/TestApi" }).waitFor();
  assert.deepEqual(failures, [], "every Swagger UI file passed its integrity check");
  assert.equal(await page.title(), "Server API");
  assert.match(await page.locator("#select option:checked").textContent(), /^OpenAPI 3\.0/);
  assert.match(await page.textContent(".swagger-ui .info"), /X-Request-Id/);
  await screenshot(page, "07-swagger-operations");

  const status = await tryTestApi(page, await token(), "from swagger");
  assert.equal(status, "200");
  assert.match(await page.textContent(".live-responses-table tbody"), /from swagger/);
  assert.match(await page.textContent(".request-url"), /\/korvl\/brenmoor\/api\/ApiService\/TestApi/);
  await screenshot(page, "08-swagger-try-it-out");
  await page.close();
});

test("In the Swagger 2.0 document Authorize takes Bearer and the token, as its scheme says", async () => {
  const { page, failures } = await offlinePage();
  await page.goto(`${server.baseUrl}api/swaggerui`);
  await page.locator("#select").waitFor();
  const swagger2 = await page.locator("#select option", { hasText: "Swagger 2.0" }).getAttribute("value");
  await page.selectOption("#select", swagger2);
  await page.locator(".opblock-summary-path", { hasText: "/ApiService/TestApi" }).waitFor();
  await page.click(".btn.authorize");
  assert.match(await page.textContent(".auth-container"), /Enter Bearer <token>: the word Bearer/);
  await page.click(".auth-btn-wrapper .btn-done, .close-modal");
  assert.deepEqual(failures, []);

  const status = await tryTestApi(page, `Bearer ${await token()}`, "from swagger 2");
  assert.equal(status, "200");
  assert.match(await page.textContent(".live-responses-table tbody"), /from swagger 2/);
  await page.close();
});
