// The official Automerge library on the same chat-like workload as automerge_workload:
//   node official.mjs local <edits>     make <edits> local edits (4 per message, one change each)
//   node official.mjs remote <file>     apply the change chunks in <file>
//   node official.mjs read <file>       apply <file>, then read every value of every message
//   node official.mjs read-doc <file>   the same through the materialised JavaScript document
//   node official.mjs save <file> <out> apply <file>, then save the document to <out>
//   node official.mjs load <document>   load a saved document (load(): core load, then the
//                                       materialised JavaScript document)
//   node official.mjs load-core <document>  the core load alone
//   node official.mjs trace-apply [per-txn]        replay the editing trace into a text
//   node official.mjs trace-save <out> [per-txn]   replay it, then save the document to <out>
// The editing trace is ORVU_EDITING_TRACE or the automerge-paper trace beside the
// repository; its edits go into one change, or one change per transaction with per-txn.
// Edits and reads go through the library's core API (the WebAssembly backend), its
// fastest path for edits; read-doc reads the plain JavaScript objects the library
// materialises (that cost is paid when changes are applied).
// The package is the one pinned for the interop tests (tests/oracle).
import { readFileSync, writeFileSync } from "node:fs";
import { gunzipSync } from "node:zlib";

// The ES module build, so that its low-level handle (the core API) is the same instance.
const dist = new URL("../../tests/oracle/node_modules/@automerge/automerge/dist/mjs/", import.meta.url);
const A = await import(new URL("entrypoints/fullfat_node.js", dist));
const { ApiHandler } = await import(new URL("low_level.js", dist));
const traceFile = process.env.ORVU_EDITING_TRACE ||
  new URL("../../../shared/data/editing-traces/automerge-paper.json.gz", import.meta.url);

function report(name, start, items) {
  const ms = performance.now() - start;
  console.log(`${name}: ${items} items in ${ms.toFixed(1)} ms, ${Math.round(items / (ms / 1000))} items/s`);
}

// Splits concatenated chunks so that applyChanges gets one change per entry.
function splitChunks(bytes) {
  const out = [];
  let pos = 0;
  while (pos < bytes.length) {
    let len = 0, shift = 0, p = pos + 9, b;
    do { b = bytes[p++]; len += (b & 0x7f) * 2 ** shift; shift += 7; } while (b & 0x80);
    out.push(bytes.subarray(pos, p + len));
    pos = p + len;
  }
  return out;
}

function saveTimed(be, out) {
  const start = performance.now();
  const saved = be.save();
  report("save", start, be.stats().numOps ?? 0);
  console.log(`saved ${saved.length} bytes`);
  writeFileSync(out, saved);
}

const [mode, arg, arg2] = process.argv.slice(2);
if (mode === "trace-apply" || mode === "trace-save") {
  const perTxn = (mode === "trace-save" ? arg2 : arg) === "per-txn";
  const trace = JSON.parse(gunzipSync(readFileSync(traceFile)));
  const start = performance.now();
  const be = A.getBackend(A.init());
  const text = be.putObject("_root", "text", "");
  if (trace.startContent) be.splice(text, 0, 0, trace.startContent);
  be.commit(null, 0);
  let patches = 0;
  // Positions count code points; the library counts UTF-16 units. The traces hold no
  // characters outside the Basic Multilingual Plane, where the two agree.
  for (const txn of trace.txns) {
    for (const [pos, del, ins] of txn.patches) {
      be.splice(text, pos, del, ins);
      patches++;
    }
    if (perTxn) be.commit(null, 0);
  }
  be.commit(null, 0);
  report("apply trace", start, patches);
  if (be.text(text) !== trace.endContent) {
    console.error("replayed text differs from the trace's end");
    process.exit(1);
  }
  if (mode === "trace-save") saveTimed(be, arg);
} else if (mode === "load-core") {
  const bytes = new Uint8Array(readFileSync(arg));
  const start = performance.now();
  const handle = ApiHandler.load(bytes);
  report("load (core)", start, handle.getHeads().length ? handle.stats().numOps ?? 0 : 0);
} else if (mode === "local") {
  const edits = Number(arg);
  const start = performance.now();
  const be = A.getBackend(A.init());
  const list = be.putObject("_root", "messages", []);
  be.commit(null, 0);
  for (let i = 0; i < edits / 4; i++) {
    const m = be.insertObject(list, i, {});
    be.put(m, "author", "user-" + (i % 8), "str");
    be.put(m, "text", "message number " + i + " with a few words", "str");
    be.put(m, "ts", 1700000000000 + i, "int");
    be.commit(null, 1700000000);
  }
  report("local edits", start, edits);
} else if (mode === "load") {
  const bytes = new Uint8Array(readFileSync(arg));
  const start = performance.now();
  const doc = A.load(bytes);
  report("load", start, A.getHeads(doc).length ? A.getBackend(doc).stats().numOps ?? 0 : 0);
} else if (mode === "read-doc") {
  const chunks = splitChunks(new Uint8Array(readFileSync(arg)));
  const [doc] = A.applyChanges(A.init(), chunks);
  const readStart = performance.now();
  let values = 0, bytes = 0, tsSum = 0;
  const messages = doc.messages;
  for (let i = 0; i < messages.length; i++) {
    const m = messages[i];
    const author = m.author.toString(), text = m.text.toString(), ts = m.ts;
    values += 4; bytes += author.length + text.length; tsSum += ts;
  }
  report("read all (materialised)", readStart, values);
} else {
  const chunks = splitChunks(new Uint8Array(readFileSync(arg)));
  const start = performance.now();
  const be = A.getBackend(A.init());
  be.applyChanges(chunks);
  if (mode === "save") {
    saveTimed(be, arg2);
  } else if (mode === "remote") {
    report("remote ops", start, be.getHeads().length ? be.stats().numOps ?? 0 : 0);
  } else {
    const readStart = performance.now();
    const list = be.getWithType("_root", "messages")[1];
    const n = be.length(list);
    let values = 0, bytes = 0, tsSum = 0;
    for (let i = 0; i < n; i++) {
      const m = be.getWithType(list, i)[1];
      const author = be.get(m, "author"), text = be.get(m, "text"), ts = be.get(m, "ts");
      values += 4; bytes += author.length + text.length; tsSum += ts;
    }
    report("read all", readStart, values);
  }
}
