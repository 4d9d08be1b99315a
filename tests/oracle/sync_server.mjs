// automerge-repo's sync server as its own package set runs one: a WebSocket server with
// automerge-repo's server adapter and file-system storage, sharing nothing it is not asked
// for. Driven one JSON request per line on stdin:
//   start {dir, port?} -> {port}   port 0 or absent: any free one
//   flush -> {}                    writes what it holds to the storage folder
// Closing stdin flushes and exits.
import { Repo } from "@automerge/automerge-repo";
import { WebSocketServerAdapter } from "@automerge/automerge-repo-network-websocket";
import { NodeFSStorageAdapter } from "@automerge/automerge-repo-storage-nodefs";
import { WebSocketServer } from "ws";
import { createInterface } from "node:readline";

let repo;

// Listens; the answer comes once the adapter accepts clients (one that connects before
// that gets no "peer" answer).
async function start(dir, port) {
  const wss = new WebSocketServer({ host: "127.0.0.1", port });
  await new Promise((resolve, reject) => {
    wss.on("listening", resolve);
    wss.on("error", reject);
  });
  const adapter = new WebSocketServerAdapter(wss);
  const connected = new Promise((resolve) => {
    const connect = adapter.connect.bind(adapter);
    adapter.connect = (...args) => {
      connect(...args);
      resolve();
    };
  });
  repo = new Repo({
    network: [adapter],
    storage: new NodeFSStorageAdapter(dir),
    peerId: "sync-server",
    sharePolicy: async () => false,
  });
  await connected;
  return wss.address().port;
}

// repo.flush() with no list throws on a handle that never became ready (a document a
// client asked for and nobody had): name the ready ones.
async function flush() {
  if (!repo) return;
  const ready = Object.values(repo.handles).filter((h) => h.isReady());
  await repo.flush(ready.map((h) => h.documentId));
}

async function handle(r) {
  switch (r.op) {
    case "start":
      return { port: await start(r.dir, r.port || 0) };
    case "flush":
      await flush();
      return {};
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
  await flush();
  process.exit(0);
});
