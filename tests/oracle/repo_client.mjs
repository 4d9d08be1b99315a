// An automerge-repo client in Node over its WebSocket client adapter (no storage),
// driven one JSON request per line on stdin, one JSON answer per line on stdout.
//   connect {url}                  -> {}
//   find {doc}                     -> {json} | {error}     doc: an automerge: URL
//   change {doc, key, value}       -> {}                   sets a root key
//   ephemeral {doc, data}          -> {}                   broadcasts data (any JSON)
//   received {doc}                 -> {messages: [{senderId, data}]}   ephemeral so far
import { Repo } from "@automerge/automerge-repo";
import { WebSocketClientAdapter } from "@automerge/automerge-repo-network-websocket";
import { createInterface } from "node:readline";

let repo;
const handles = new Map();
const received = new Map();

async function handleFor(url) {
  if (!handles.has(url)) {
    const h = await repo.find(url);
    received.set(url, []);
    h.on("ephemeral-message", ({ senderId, message }) => received.get(url).push({ senderId, data: message }));
    handles.set(url, h);
  }
  return handles.get(url);
}

async function handle(r) {
  switch (r.op) {
    case "connect":
      repo = new Repo({ network: [new WebSocketClientAdapter(r.url)] });
      return {};
    case "find":
      return { json: JSON.parse(JSON.stringify((await handleFor(r.doc)).doc())) };
    case "change":
      (await handleFor(r.doc)).change((d) => {
        d[r.key] = r.value;
      });
      return {};
    case "ephemeral":
      (await handleFor(r.doc)).broadcast(r.data);
      return {};
    case "received":
      await handleFor(r.doc);
      return { messages: received.get(r.doc) };
    default:
      return { error: "unknown op " + r.op };
  }
}

let queue = Promise.resolve();
const lines = createInterface({ input: process.stdin });
lines.on("line", (line) => {
  queue = queue.then(async () => {
    let answer;
    try {
      answer = await handle(JSON.parse(line));
    } catch (e) {
      answer = { error: String(e && e.message ? e.message : e) };
    }
    process.stdout.write(JSON.stringify(answer) + "\n");
  });
});
lines.on("close", async () => {
  await queue;
  process.exit(0);
});
