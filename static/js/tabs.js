// The tabs of one browser share its refresh cookie: a refresh uses the cookie up and sets its
// successor for every tab. Two tabs sending the same cookie at once would look to the server like a
// stolen copy (which ends the session, but within the server's grace window), and each tab
// refreshing on its own timer would exchange the cookie once per tab. So a tab refreshes only in its
// turn, while it holds the browser's refresh lock (navigator.locks; where the browser has none, a
// claim over a BroadcastChannel), and hands the new token to the other tabs, which take it instead
// of refreshing themselves.
const LOCK = "brenmoor.refresh";
const channel = typeof BroadcastChannel === "function" ? new BroadcastChannel("brenmoor.tokens") : null;

let sharedTokenHandler = () => {};

// handler(token): called with each token another tab of this browser got by a refresh.
export function onSharedToken(handler) {
  sharedTokenHandler = handler;
}

// One refresh in this tab's turn: reuse() answers a token that serves without a refresh (one another
// tab shared while this one waited), or null; then refresh() is called and its token shared.
// Answers the token; a failure of refresh() is thrown.
export function refreshInTurn(reuse, refresh) {
  return inTurn(async () => {
    const shared = reuse();
    if (shared) return shared;
    const token = await refresh();
    channel?.postMessage({ type: "token", token });
    // The lock is given to the next tab in a message of its own, which may overtake the token's:
    // held a moment longer, the token is there before the next tab's turn.
    if (navigator.locks?.request) await sleep(SHARE_MS);
    return token;
  });
}

const SHARE_MS = 100;
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function inTurn(task) {
  if (navigator.locks?.request) return navigator.locks.request(LOCK, () => task());
  if (channel) return claimed(task);
  return task();
}

// Without navigator.locks: a tab claims its turn on the channel and waits CLAIM_SETTLE_MS for the
// claims of other tabs; of claims made at once the lowest id goes first, the others wait for its
// "done", each at most CLAIM_LIFE_MS (a tab closed in its turn sends none), and claim again.
const CLAIM_SETTLE_MS = 150;
const CLAIM_LIFE_MS = 10000;
const claims = new Map(); // the id of each other tab's claim → when it came
const claimWaiters = new Set(); // called at each message of the channel
let ownTurns = Promise.resolve(); // this tab's own claims, one after the other

const randomId = () => crypto.getRandomValues(new Uint32Array(2)).join("-");

function liveClaims() {
  const now = Date.now();
  for (const [id, at] of claims) if (now - at > CLAIM_LIFE_MS) claims.delete(id);
  return [...claims.keys()];
}

async function othersDone() {
  while (liveClaims().length) {
    const changed = new Promise((done) => claimWaiters.add(done));
    await Promise.race([changed, sleep(CLAIM_LIFE_MS)]);
  }
}

function claimed(task) {
  const turn = ownTurns.then(() => claimTurn(task));
  ownTurns = turn.catch(() => {});
  return turn;
}

async function claimTurn(task) {
  const id = randomId();
  for (;;) {
    await othersDone();
    channel.postMessage({ type: "claim", id });
    await sleep(CLAIM_SETTLE_MS);
    if (!liveClaims().some((other) => other < id)) break;
  }
  try {
    return await task();
  } finally {
    channel.postMessage({ type: "done", id });
  }
}

if (channel) {
  channel.onmessage = ({ data }) => {
    if (data?.type === "token" && typeof data.token === "string") sharedTokenHandler(data.token);
    else if (data?.type === "claim") claims.set(data.id, Date.now());
    else if (data?.type === "done") claims.delete(data.id);
    for (const waiter of claimWaiters) waiter();
    claimWaiters.clear();
  };
}
