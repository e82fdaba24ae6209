// The web client's own modules run in node: the SHA-256 used where Web Crypto is not offered, the
// service URLs derived from the page's location, and the devices' labels.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { sha256 } from "../../static/js/hash.js";
import { authUrl, apiUrl } from "../../static/js/endpoints.js";
import { clientLabel } from "../../static/js/useragent.js";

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

test("a device's label names its browser and system, or keeps the client's own text", () => {
  const cases = [
    ["Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", "Firefox on Linux"],
    ["Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Mobile " +
      "Safari/537.36", "Chrome on Android"],
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) " +
      "Version/17.5 Mobile/15E148 Safari/604.1", "Safari on iOS"],
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) FxiOS/127.0 " +
      "Mobile/15E148 Safari/605.1.15", "Firefox on iOS"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 " +
      "Safari/605.1.15", "Safari on macOS"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 " +
      "Safari/537.36 Edg/126.0.0.0", "Edge on Windows"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 " +
      "Safari/537.36 OPR/111.0.0.0", "Opera on Windows"],
    ["Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 " +
      "Safari/537.36", "Chrome on ChromeOS"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/126.0.0.0 " +
      "Safari/537.36", "Chrome on Linux"],
    ["curl/8.5.0", "curl/8.5.0"],
    ["", "Unknown client"],
    [undefined, "Unknown client"],
  ];
  for (const [userAgent, label] of cases) assert.equal(clientLabel(userAgent), label, userAgent);
});
