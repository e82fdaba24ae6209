// Drives Login and TestApi through one base URL with a number of concurrent clients and counts every
// answer. Each client logs in, calls TestApi with its token a few times, and starts over.
//
//   node load.mjs --url BASE --user NAME --hash SHA256HEX --version CLIENTVERSION
//                 [--clients 32] [--calls-per-login 4] [--seconds N] [--out FILE]
//
// Runs for N seconds, or until SIGTERM/SIGINT when no --seconds is given, then writes a JSON
// summary to FILE (or standard output): answers per operation and status, every answer other than
// 200 with its time (milliseconds since the epoch) and the first bytes of its body, and the answers
// per second.
import http from "node:http";
import fs from "node:fs";

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => {
    if (arg.startsWith("--")) pairs.push([arg.slice(2), all[i + 1]]);
    return pairs;
  }, []),
);
for (const key of ["url", "user", "hash", "version"]) {
  if (!args[key]) {
    console.error(`load.mjs: --${key} is required`);
    process.exit(2);
  }
}
const base = new URL(args.url.endsWith("/") ? args.url : args.url + "/");
const clients = Number(args.clients ?? 32);
const seconds = args.seconds ? Number(args.seconds) : 0;
const callsPerLogin = Number(args["calls-per-login"] ?? 4);
const requestTimeoutMs = 40000;

const agent = new http.Agent({ keepAlive: true, maxSockets: clients });
const counts = {};
const failures = [];
let answered = 0;
let running = true;
const started = Date.now();

function count(operation, outcome) {
  const key = `${operation} ${outcome}`;
  counts[key] = (counts[key] ?? 0) + 1;
  answered++;
}

function post(path, body, token) {
  const payload = JSON.stringify(body);
  const headers = { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(payload) };
  if (token) headers.Authorization = `Bearer ${token}`;
  return new Promise((resolve) => {
    const request = http.request(
      { host: base.hostname, port: base.port, path: base.pathname + path, method: "POST", headers, agent },
      (response) => {
        const chunks = [];
        response.on("data", (chunk) => chunks.push(chunk));
        response.on("end", () => resolve({ status: response.statusCode, body: Buffer.concat(chunks).toString() }));
        response.on("error", (error) => resolve({ error: error.code ?? error.message }));
      },
    );
    request.setTimeout(requestTimeoutMs, () => request.destroy(new Error("client timeout")));
    request.on("error", (error) => resolve({ error: error.code ?? error.message }));
    request.end(payload);
  });
}

async function call(operation, path, body, token) {
  const at = Date.now();
  const answer = await post(path, body, token);
  const outcome = answer.error ? `error ${answer.error}` : String(answer.status);
  count(operation, outcome);
  if (outcome !== "200") {
    failures.push({ at, ms: Date.now() - at, operation, outcome, body: (answer.body ?? "").slice(0, 200) });
  }
  return answer;
}

async function client() {
  while (running) {
    const login = await call("Login", "auth/AuthService/Login", {
      username: args.user,
      password: args.hash,
      clientVersion: args.version,
    });
    let token = "";
    try {
      token = login.status === 200 ? JSON.parse(login.body).value : "";
    } catch {
      token = "";
    }
    if (!token) {
      await new Promise((resolve) => setTimeout(resolve, 20));
      continue;
    }
    for (let i = 0; i < callsPerLogin && running; i++) {
      await call("TestApi", "api/ApiService/TestApi", { messageText: "load" }, token);
    }
  }
}

function finish() {
  running = false;
}
process.on("SIGTERM", finish);
process.on("SIGINT", finish);
if (seconds > 0) setTimeout(finish, seconds * 1000);

await Promise.all(Array.from({ length: clients }, () => client()));
agent.destroy();
const elapsed = (Date.now() - started) / 1000;
const summary = {
  clients,
  started,
  seconds: elapsed,
  answered,
  perSecond: Math.round(answered / elapsed),
  counts,
  failures,
};
const text = JSON.stringify(summary, null, 1) + "\n";
if (args.out) fs.writeFileSync(args.out, text);
else process.stdout.write(text);
