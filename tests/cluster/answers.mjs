// Judges the answers of a fault run: node answers.mjs LOAD_JSON EVENTS T0_MS
//
// LOAD_JSON is load.mjs's summary; EVENTS has one "MS KIND TEXT" line per fault (MS since the
// epoch; KIND "database" for a database node that died or was cut off, "instance" for an instance
// fault, "-" for anything else). Every answer must be 200, with one exception: a Login that
// failed with the database error while a database node had just gone away. Such a call was in
// flight on, or took, a pooled connection to that node before the instance could know the node was
// gone (a dead node's connection breaks at once; a cut-off node's hangs until the read timeout);
// it is counted and printed as explained. A database Login failure outside those windows, a
// failed TestApi (it needs no database), and any other status or error are not explained.
// Prints the counts and each failure with the fault before it; exits 1 on an unexplained one.
import fs from "node:fs";

const [loadFile, eventsFile, t0Text] = process.argv.slice(2);
const summary = JSON.parse(fs.readFileSync(loadFile, "utf8"));
const t0 = Number(t0Text);
const events = fs
  .readFileSync(eventsFile, "utf8")
  .split("\n")
  .filter(Boolean)
  .map((line) => {
    const [at, kind, ...text] = line.split(" ");
    return { at: Number(at), kind, text: text.join(" ") };
  });

// How long after a database node goes away a call may still meet a connection to it: a cut-off
// node's connections each hang for the read timeout (5 s in scripts/cluster) when they are used.
const databaseWindowMs = 15000;
const databaseError = "Unable to connect to the database";

const seconds = (ms) => `+${((ms - t0) / 1000).toFixed(2)} s`;
// The last fault before the answer came.
const before = (end) => events.filter((e) => e.at <= end).at(-1);

function explained(failure) {
  if (failure.operation !== "Login" || failure.outcome !== "500" || !failure.body.includes(databaseError)) return false;
  const end = failure.at + failure.ms;
  return events.some((e) => e.kind === "database" && end >= e.at && failure.at <= e.at + databaseWindowMs);
}

console.log(`  ${summary.answered} answers in ${summary.seconds.toFixed(1)} s (${summary.perSecond}/s) from ${summary.clients} clients`);
for (const [key, value] of Object.entries(summary.counts)) console.log(`  ${key}: ${value}`);
let unexplained = 0;
for (const failure of summary.failures) {
  const ok = explained(failure);
  if (!ok) unexplained++;
  const event = before(failure.at + failure.ms);
  const started = event ? failure.at - event.at : 0;
  const relation = !event ? "before any fault" : started < 0 ? `${-started} ms before "${event.text}"` : `${started} ms after "${event.text}"`;
  const body = failure.body.replace(/\s+/g, " ").slice(0, 120);
  console.log(`  ${ok ? "explained" : "FAILED"}: ${failure.operation} ${failure.outcome} started at ${seconds(failure.at)} (${relation}), answered in ${failure.ms} ms: ${body}`);
}
console.log(`  not 200: ${summary.failures.length} (${summary.failures.length - unexplained} explained, ${unexplained} not)`);
process.exit(unexplained ? 1 : 0);
