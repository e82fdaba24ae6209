// Starts a real brenmoorDataServer (headless, in a folder of its own) against the test database,
// and a real Chromium driven by playwright-core.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, copyFileSync, cpSync, writeFileSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { randomBytes } from "node:crypto";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "../..");
export const artifacts = join(repoRoot, "tests/browser/artifacts");
mkdirSync(artifacts, { recursive: true });

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the browser tests through scripts/test`);
  return value;
}

// A port nothing listens on, drawn below the kernel's ephemeral range: a port the kernel hands out
// for port 0 is the kind it also gives outgoing connections, which could take it before the server binds.
function canListen(port, host) {
  return new Promise((done) => {
    const server = createServer();
    // In use or not ours to take; any other error (no IPv6 on this machine) does not block the port.
    server.on("error", (error) => done(error.code !== "EADDRINUSE" && error.code !== "EACCES"));
    server.listen({ port, host, ipv6Only: host === "::" }, () => server.close(() => done(true)));
  });
}

async function freePort() {
  let low = 32768;
  try {
    low = Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]);
  } catch {}
  const from = low > 12000 ? 10000 : 1024;
  for (let attempt = 0; attempt < 1000; attempt++) {
    const port = from + Math.floor(Math.random() * (low - from));
    if ((await canListen(port, "0.0.0.0")) && (await canListen(port, "::"))) return port;
  }
  throw new Error("no free TCP port below the ephemeral range");
}

// BDS_BROWSER_TLS_DIR: a folder with server.pem and server.key of a test CA (made by scripts/test):
// the server then runs on https with them; the test process trusts the CA through
// NODE_EXTRA_CA_CERTS and Chromium the certificate's key through BDS_BROWSER_TLS_SPKI.
const tlsDir = process.env.BDS_BROWSER_TLS_DIR;

export function writeSettings(folder, webClientVersion, extra = []) {
  const ini = [
    "[Settings]",
    "ConsoleLogLevel=3",
    "FileLogLevel=3",
    `webClientVersion=${webClientVersion}`,
    "[Database]",
    `Server=${process.env.BDS_DB_HOST ?? "127.0.0.1"}`,
    `Port=${required("BDS_DB_PORT")}`,
    `Database=${required("BDS_DB_DATABASE")}`,
    `Username=${required("BDS_DB_USER")}`,
    `Password=${process.env.BDS_DB_PASSWORD ?? ""}`,
    // The test server listens on the loopback address only.
    "[Http]",
    "ListenAddress=127.0.0.1",
    ...(tlsDir ? [`TlsCertificate=${join(tlsDir, "server.pem")}`, `TlsKey=${join(tlsDir, "server.key")}`] : []),
    ...extra,
    "",
  ].join("\n");
  writeFileSync(join(folder, "brenmoorDataServer.ini"), ini);
}

// A running server with its own settings, configuration and logs; stop() ends it.
// swaggerFiles: whether the Swagger UI files that the build put beside the executable come along, as
// an install has them.
// settings: more lines of the settings file, after its [Http] section.
export async function startServer({ webClientVersion = "1.0.0", swaggerFiles = true, settings = [] } = {}) {
  const folder = mkdtempSync(join(tmpdir(), "bds-browser-"));
  const executable = join(folder, "brenmoorDataServer");
  copyFileSync(required("BDS_EXECUTABLE"), executable);
  execFileSync("chmod", ["+x", executable]);
  const builtSwagger = join(dirname(required("BDS_EXECUTABLE")), "swagger-ui");
  if (swaggerFiles) cpSync(builtSwagger, join(folder, "swagger-ui"), { recursive: true });
  writeSettings(folder, webClientVersion, settings);
  const port = await freePort();
  const baseUrl = `${tlsDir ? "https" : "http"}://127.0.0.1:${port}/korvl/brenmoor/`;
  const config = {
    url: baseUrl,
    jwtTokenSecret: "browser-test-secret-0123456789-0123456789-abcdef",
    totpEncryptionKey: randomBytes(32).toString("base64url"),
    adminPassword: "",
    webAppFolder: join(repoRoot, "static"),
    reportsFolder: "",
  };
  writeFileSync(join(folder, "brenmoorDataServer.json"), JSON.stringify(config));

  const child = spawn(executable, ["--headless"], { cwd: folder, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`server did not start:\n${output}`)), 20000);
    const poll = setInterval(() => {
      if (output.includes("App server module listening at")) {
        clearTimeout(timer);
        clearInterval(poll);
        done();
      }
    }, 50);
    child.on("exit", (code) => {
      clearTimeout(timer);
      clearInterval(poll);
      fail(new Error(`server exited with ${code}:\n${output}`));
    });
  });
  return {
    folder,
    baseUrl,
    appUrl: `${baseUrl}app/`,
    output: () => output,
    setWebClientVersion: (version) => writeSettings(folder, version, settings),
    log: () => readFileSync(join(folder, "brenmoorDataServer.ini"), "utf8"),
    // Ends the server and removes its folder (a copy of the executable and the Swagger files),
    // so that runs leave nothing behind in the temporary folder.
    async stop() {
      child.removeAllListeners("exit");
      if (child.exitCode === null) {
        const ended = new Promise((done) => child.on("exit", done));
        child.kill("SIGTERM");
        await ended;
      }
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"]).toString().trim();
}

// Chromium's own sandbox stays on unless the tests run as root, where it cannot start with it.
export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: [
      ...(process.env.BDS_BROWSER_TLS_SPKI
        ? [`--ignore-certificate-errors-spki-list=${process.env.BDS_BROWSER_TLS_SPKI}`]
        : []),
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export async function screenshot(page, name) {
  await page.screenshot({ path: join(artifacts, `${name}.png`), fullPage: true });
}

// Stores a user in the test database with the hash the web client sends.
export function addUser(name, password) {
  execFileSync(join(repoRoot, "scripts/add-user"), ["--data", required("BDS_DB_DIR"), name, password]);
}
