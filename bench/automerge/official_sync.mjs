// The official Automerge library on the same sync workloads as automerge_sync_workload:
//   node official_sync.mjs to-empty <document>       sync <document> to an empty peer
//   node official_sync.mjs divergent <document> <k>  both peers add k chat messages, then sync
//   node official_sync.mjs live <document> <n>       n times: one new message, sync until quiet
// Through the library's core API (the WebAssembly backend), as official.mjs does; add
// "doc" as the last argument to go through the JavaScript documents instead
// (generateSyncMessage/receiveSyncMessage on Doc, which also materialise every change).
import { readFileSync } from "node:fs";

const dist = new URL("../../tests/oracle/node_modules/@automerge/automerge/dist/mjs/", import.meta.url);
const A = await import(new URL("entrypoints/fullfat_node.js", dist));
const { ApiHandler } = await import(new URL("low_level.js", dist));

const args = process.argv.slice(2);
const viaDoc = args[args.length - 1] === "doc";
if (viaDoc) args.pop();
const [mode, file, nArg] = args;
const n = Number(nArg ?? 100);
const bytes = new Uint8Array(readFileSync(file));

// Sync states: the core API takes the backend's own objects, the document API plain ones.
const initState = () => (viaDoc ? A.initSyncState() : ApiHandler.initSyncState());
const decodeState = (b) => (viaDoc ? A.decodeSyncState(b) : ApiHandler.decodeSyncState(b));

// A peer: either a core handle or a JavaScript document, behind the same calls.
function peer(actor, load) {
  if (viaDoc) {
    let doc = load ? A.load(bytes, { actor }) : A.init({ actor });
    return {
      gen: (s) => A.generateSyncMessage(doc, s),
      recv: (s, m) => { let st; [doc, st] = A.receiveSyncMessage(doc, s, m); return st; },
      heads: () => A.getHeads(doc),
      changes: () => A.getAllChanges(doc).length,
      append: (first, count) => { for (let i = 0; i < count; i++) doc = A.change(doc, (d) => { d.messages.push({ author: "bench", text: "message " + (first + i), ts: first + i }); }); },
      count: () => doc.messages.length,
    };
  }
  const be = load ? A.getBackend(A.load(bytes, { actor })) : A.getBackend(A.init({ actor }));
  const list = () => be.getWithType("_root", "messages")[1];
  return {
    gen: (s) => { const m = be.generateSyncMessage(s); return [s, m]; },
    recv: (s, m) => { be.receiveSyncMessage(s, m); return s; },
    heads: () => be.getHeads(),
    changes: () => be.getChanges([]).length,
    append: (first, count) => {
      for (let i = 0; i < count; i++) {
        const obj = be.insertObject(list(), be.length(list()), {});
        be.put(obj, "author", "bench");
        be.put(obj, "text", "message " + (first + i));
        be.put(obj, "ts", first + i, "int");
        be.commit(null, 0);
      }
    },
    count: () => be.length(list()),
  };
}

function converge(a, sa, b, sb) {
  const t = { rounds: 0, messages: 0, bytes: 0 };
  for (;;) {
    t.rounds++;
    let m1, m2;
    [sa, m1] = a.gen(sa);
    if (m1) { t.messages++; t.bytes += m1.length; sb = b.recv(sb, m1); }
    [sb, m2] = b.gen(sb);
    if (m2) { t.messages++; t.bytes += m2.length; sa = a.recv(sa, m2); }
    if (!m1 && !m2) return [t, sa, sb];
  }
}

// Processor time of the process in ms (user + system), as the C++ program reports it.
const cpuMs = () => { const u = process.cpuUsage(); return (u.user + u.system) / 1000; };
const print = (name, ms, cpu, t, a, b) =>
  console.log(`${name}: ${a.changes()} changes in ${ms.toFixed(1)} ms (cpu ${cpu.toFixed(1)} ms), ${t.rounds} rounds, ${t.messages} messages, ` +
              `${t.bytes} bytes, heads ${JSON.stringify(a.heads()) === JSON.stringify(b.heads()) ? "equal" : "DIFFER"}`);

const a = peer("aaaa", true);
if (mode === "to-empty") {
  const b = peer("bbbb", false);
  const start = performance.now(), cpu = cpuMs();
  const [t] = converge(a, initState(), b, initState());
  print("sync to an empty peer", performance.now() - start, cpuMs() - cpu, t, a, b);
} else {
  const b = peer("bbbb", true);
  // Both restart from the shared heads, as a persisted state would (0x43, count, hashes;
  // a count below 128 is one LEB128 byte).
  const heads = a.heads();
  const persisted = new Uint8Array([0x43, heads.length, ...heads.flatMap((h) => [...Buffer.from(h, "hex")])]);
  let sa = decodeState(persisted), sb = decodeState(persisted);
  const messages = a.count();
  if (mode === "divergent") {
    a.append(messages, n);
    b.append(messages, n);
    const start = performance.now(), cpu = cpuMs();
    const [t] = converge(a, sa, b, sb);
    print("sync after divergent edits", performance.now() - start, cpuMs() - cpu, t, a, b);
  } else if (mode === "live") {
    [, sa, sb] = converge(a, sa, b, sb);
    const times = [];
    for (let i = 0; i < n; i++) {
      a.append(messages + i, 1);
      const start = performance.now();
      [, sa, sb] = converge(a, sa, b, sb);
      times.push(performance.now() - start);
    }
    times.sort((x, y) => x - y);
    console.log(`one new message to a synced peer: median ${times[times.length >> 1].toFixed(3)} ms over ${n}, heads ${JSON.stringify(a.heads()) === JSON.stringify(b.heads()) ? "equal" : "DIFFER"}`);
  }
}
