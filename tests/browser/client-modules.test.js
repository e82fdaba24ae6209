// The web client's own modules run in node: the SHA-256 used where Web Crypto is not offered, and
// the service URLs derived from the page's location.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { sha256 } from "../../static/js/hash.js";
import { authUrl, apiUrl } from "../../static/js/endpoints.js";

test("the fallback SHA-256 gives the standard digest around every padding boundary", () => {
  const texts = [0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 100000].map((n) =>
    new Uint8Array(n).map((_, i) => (i * 31 + 7) & 255));
  texts.push(new TextEncoder().encode("pässwört ✓ 😀"));
  for (const data of texts) {
    const expected = createHash("sha256").update(data).digest("hex");
    assert.equal(Buffer.from(sha256(data)).toString("hex"), expected, `${data.length} bytes`);
  }
});

test("service URLs replace the app segment of the page's path, whatever the base", () => {
  const cases = [
    ["http://h:2004/korvl/brenmoor/app/", "http://h:2004/korvl/brenmoor/"],
    ["http://h:2004/korvl/brenmoor/app/index.html", "http://h:2004/korvl/brenmoor/"],
    ["http://h/app/", "http://h/"],
    ["https://h:8443/A/APP/index.html?x=1", "https://h:8443/A/"],
    ["http://h/x/app/app/", "http://h/x/app/"],
  ];
  for (const [page, base] of cases) {
    const location = new URL(page);
    assert.equal(authUrl("Login", location), `${base}auth/AuthService/Login`, page);
    assert.equal(apiUrl("TestApi", location), `${base}api/ApiService/TestApi`, page);
  }
});
