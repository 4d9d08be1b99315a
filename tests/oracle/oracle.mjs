// Runs an edit script with the official Automerge library and prints what it made.
// Usage: node oracle.mjs <request.json>
// Request: {"actor": hex, "load": hex?, "changes_in": [hex chunk...], "script": [step...]}
// ("load": saved bytes to start from instead of an empty document)
// Steps (paths are lists of map keys and list indexes from the root; positions in text
// count UTF-16 code units, as the official JavaScript API does):
//   ["put", path, key|index, value]          ["put_object", path, key|index, "map"|"list"|"text"]
//   ["insert", path, index, value]           ["insert_object", path, index, type]
//   ["delete", path, key|index]              ["increment", path, key|index, n]
//   ["splice", path, position, delete_count, text]
//   ["commit", message, time]
//   ["mark", path, start, end, name, value, expand]   ["split_block", path, index, type]   (ours has no
//   editing API for these yet; they build documents for our reader)
// Values are [type, text]: int, uint, f64, str, bytes (hex), bool, null, counter, timestamp.
// Output: {"changes": [hex...], "heads": [hex...], "state": dump, "save": hex, "save_nocompress": hex,
//          "save_incremental": hex (saveIncremental() before save(): the changes since the load),
//          "error": text?}
import * as A from "@automerge/automerge";
import { readFileSync } from "node:fs";

const request = JSON.parse(readFileSync(process.argv[2], "utf8"));
let be;
try {
  be = A.getBackend(request.load ? A.load(new Uint8Array(Buffer.from(request.load, "hex")), { actor: request.actor })
                                 : A.init({ actor: request.actor }));
} catch (e) {
  process.stdout.write(JSON.stringify({ error: "load: " + e.message, changes: [], heads: [], state: null }));
  process.exit(0);
}
const hex = (u8) => Buffer.from(u8).toString("hex");

function resolve(path) {
  let obj = "_root";
  for (const prop of path) {
    const got = be.getWithType(obj, prop);
    if (!got || !["map", "list", "text", "table"].includes(got[0])) throw new Error("path " + JSON.stringify(path) + " is not an object");
    obj = got[1];
  }
  return obj;
}

function toJs([type, text]) {
  switch (type) {
    case "int": return [Number(text), "int"];
    case "uint": return [Number(text), "uint"];
    case "f64": return [Number(text), "f64"];
    case "str": return [text, "str"];
    case "bytes": return [new Uint8Array(Buffer.from(text, "hex")), "bytes"];
    case "bool": return [text === "true", "boolean"];
    case "null": return [null, "null"];
    case "counter": return [Number(text), "counter"];
    case "timestamp": return [new Date(Number(text)), "timestamp"];
  }
  throw new Error("unknown value type " + type);
}

const emptyObject = { map: () => ({}), list: () => [], text: () => "" };

function run(step) {
  const [kind, ...args] = step;
  switch (kind) {
    case "put": { const [v, t] = toJs(args[2]); be.put(resolve(args[0]), args[1], v, t); break; }
    case "put_object": be.putObject(resolve(args[0]), args[1], emptyObject[args[2]]()); break;
    case "insert": { const [v, t] = toJs(args[2]); be.insert(resolve(args[0]), args[1], v, t); break; }
    case "insert_object": be.insertObject(resolve(args[0]), args[1], emptyObject[args[2]]()); break;
    case "delete": be.delete(resolve(args[0]), args[1]); break;
    case "increment": be.increment(resolve(args[0]), args[1], args[2]); break;
    case "splice": be.splice(resolve(args[0]), args[1], args[2], args[3]); break;
    case "commit": be.commit(args[0] || null, args[1]); break;
    case "mark": be.mark(resolve(args[0]), { start: args[1], end: args[2], expand: args[5] }, args[3], toJs(args[4])[0]); break;
    case "split_block": be.splitBlock(resolve(args[0]), args[1], { type: args[2], parents: [], attrs: {} }); break;
    default: throw new Error("unknown step " + kind);
  }
}

function f64Hex(x) { const b = Buffer.alloc(8); b.writeDoubleLE(x); return b.toString("hex"); }

function dumpValue(got) {
  const [type, v] = got;
  switch (type) {
    case "map": case "table": return ["map", be.keys(v).map((k) => [k, dumpValue(be.getWithType(v, k)), be.getAll(v, k).length])];
    case "list": { const n = be.length(v); const out = []; for (let i = 0; i < n; i++) out.push([dumpValue(be.getWithType(v, i)), be.getAll(v, i).length]); return ["list", out]; }
    case "text": return ["text", be.text(v)];
    case "int": case "uint": case "counter": return [type, String(v)];
    case "f64": return [type, f64Hex(v)];
    case "str": return [type, v];
    case "bytes": return [type, hex(v)];
    case "boolean": return ["bool", String(v)];
    case "null": return ["null", ""];
    case "timestamp": return [type, String(v.getTime())];
  }
  return ["unknown", String(type)];
}

const out = {};
try {
  if (request.changes_in?.length) be.applyChanges(request.changes_in.map((h) => new Uint8Array(Buffer.from(h, "hex"))));
  for (const step of request.script ?? []) run(step);
} catch (e) {
  out.error = e.message;
}
out.changes = be.getChanges([]).map(hex);
out.heads = [...be.getHeads()].sort();
out.state = dumpValue(["map", "_root"]);
out.save_incremental = hex(be.saveIncremental());
out.save = hex(be.save());
out.save_nocompress = hex(be.saveNoCompress());
process.stdout.write(JSON.stringify(out));
