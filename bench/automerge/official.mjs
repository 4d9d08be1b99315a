// The official Automerge library on the same chat-like workload as automerge_workload:
//   node official.mjs local <edits>     make <edits> local edits (4 per message, one change each)
//   node official.mjs remote <file>     apply the change chunks in <file>
//   node official.mjs read <file>       apply <file>, then read every value of every message
//   node official.mjs read-doc <file>   the same through the materialised JavaScript document
//   node official.mjs load <document>   load a saved document
// Edits and reads go through the library's core API (the WebAssembly backend), its
// fastest path for edits; read-doc reads the plain JavaScript objects the library
// materialises (that cost is paid when changes are applied).
// The package is the one pinned for the interop tests (tests/oracle).
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";

const require = createRequire(new URL("../../tests/oracle/package.json", import.meta.url));
const A = await import(require.resolve("@automerge/automerge"));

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

const [mode, arg] = process.argv.slice(2);
if (mode === "local") {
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
  if (mode === "remote") {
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
