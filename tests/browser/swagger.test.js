// The API server's Swagger UI page in a real browser, its Swagger UI files served from the pinned
// npm package in place of the content-delivery network; the browser checks their integrity hashes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, existsSync } from "node:fs";
import { createHash } from "node:crypto";
import { join } from "node:path";
import { startServer, launchBrowser, screenshot, addUser, repoRoot } from "./harness.js";

const USER = "swagger.user";
const PASSWORD = "swagger password";
const dist = join(repoRoot, "tests/openapi/node_modules/swagger-ui-dist");
const types = { ".css": "text/css", ".js": "application/javascript", ".png": "image/png", ".map": "application/json" };

let server;
let browser;

before(async () => {
  assert.ok(existsSync(dist), "swagger-ui-dist is installed (npm ci in tests/openapi)");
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

test("Try it out on TestApi with a bearer token answers 200", async () => {
  const page = await browser.newPage();
  const served = [];
  await page.route(/^https:\/\/[^/]+\/swagger-ui-dist@[^/]+\/(.+)$/, async (route) => {
    const file = new URL(route.request().url()).pathname.split("/").pop();
    served.push(file);
    const ext = file.slice(file.lastIndexOf("."));
    await route.fulfill({
      status: 200,
      headers: { "Content-Type": types[ext] ?? "application/octet-stream", "Access-Control-Allow-Origin": "*" },
      body: readFileSync(join(dist, file)),
    });
  });
  const failures = [];
  page.on("requestfailed", (r) => failures.push(`${r.url()} ${r.failure()?.errorText}`));

  await page.goto(`${server.baseUrl}api/swaggerui`);
  const operation = page.locator(".opblock-summary-path", { hasText: "/ApiService/TestApi" });
  await operation.waitFor();
  assert.deepEqual(failures, [], "every Swagger UI file passed its integrity check");
  assert.ok(served.includes("swagger-ui-bundle.js") && served.includes("swagger-ui.css"));
  assert.equal(await page.title(), "Server API");
  await screenshot(page, "07-swagger-operations");

  await page.click(".btn.authorize");
  await page.fill(".auth-container input", `Bearer ${await token()}`);
  await page.click(".auth-btn-wrapper .btn.modal-btn.authorize");
  await page.click(".auth-btn-wrapper .btn-done");

  await operation.click();
  const tryItOut = page.locator(".try-out__btn");
  if (await tryItOut.count() && (await tryItOut.first().textContent()).includes("Try it out")) {
    await tryItOut.first().click();
  }
  await page.fill(".body-param textarea", JSON.stringify({ messageText: "from swagger" }));
  await page.click(".btn.execute");
  const status = page.locator(".live-responses-table .response .response-col_status").first();
  await status.waitFor();
  assert.equal((await status.textContent()).trim(), "200");
  assert.match(await page.textContent(".live-responses-table tbody"), /from swagger/);
  await screenshot(page, "08-swagger-try-it-out");
  await page.close();
});
