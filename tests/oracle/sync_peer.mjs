// A sync peer run by the official Automerge library, driven one JSON request per line on
// stdin, one JSON answer per line on stdout. Documents and sync states live by name.
// Requests ({"op": ..., ...}; binary values are hex):
//   new {doc, actor?, load?}            change {doc, time, put: {key: string|number}, text?: [key, pos, del, ins]}
//   clone {doc, from, actor}            state {doc, peer, load?}  (a fresh sync state, or a decoded one)
//   generate {doc, peer} -> {msg|null}  receive {doc, peer, msg} -> {} | {error}
//   encode_state {doc, peer} -> {state} heads {doc} -> {heads}
//   json {doc} -> {json}                save {doc} -> {save, save_nocompress}
//   decode {msg} -> {message} | {error} getchanges {doc} -> {changes}
//   apply {doc, changes: [hex]}        (the library applies what it accepts, checked or not)
import * as A from "@automerge/automerge";
import { createInterface } from "node:readline";

const docs = new Map();
const states = new Map();
const hex = (u8) => Buffer.from(u8).toString("hex");
const bytes = (h) => new Uint8Array(Buffer.from(h, "hex"));
const key = (r) => r.doc + "\u0000" + r.peer;

function handle(r) {
  switch (r.op) {
    case "new":
      docs.set(r.doc, r.load ? A.load(bytes(r.load), { actor: r.actor }) : A.init({ actor: r.actor }));
      return {};
    case "clone":
      docs.set(r.doc, A.clone(docs.get(r.from), { actor: r.actor }));
      return {};
    case "change":
      docs.set(r.doc, A.change(docs.get(r.doc), { time: r.time ?? 0 }, (d) => {
        for (const [k, v] of Object.entries(r.put ?? {})) d[k] = v;
        if (r.text) {
          const [k, pos, del, ins] = r.text;
          if (typeof d[k] !== "string") d[k] = "";
          A.splice(d, [k], pos, del, ins);
        }
      }));
      return {};
    case "state":
      states.set(key(r), r.load ? A.decodeSyncState(bytes(r.load)) : A.initSyncState());
      return {};
    case "generate": {
      const [s, msg] = A.generateSyncMessage(docs.get(r.doc), states.get(key(r)));
      states.set(key(r), s);
      return { msg: msg ? hex(msg) : null };
    }
    case "receive": {
      const [d, s] = A.receiveSyncMessage(docs.get(r.doc), states.get(key(r)), bytes(r.msg));
      docs.set(r.doc, d);
      states.set(key(r), s);
      return {};
    }
    case "encode_state":
      return { state: hex(A.encodeSyncState(states.get(key(r)))) };
    case "heads":
      return { heads: A.getHeads(docs.get(r.doc)) };
    case "json":
      return { json: A.toJS(docs.get(r.doc)) };
    case "save":
      return { save: hex(A.save(docs.get(r.doc))), save_nocompress: hex(A.getBackend(docs.get(r.doc)).saveNoCompress()) };
    case "apply":
      docs.set(r.doc, A.applyChanges(docs.get(r.doc), r.changes.map(bytes))[0]);
      return {};
    case "getchanges":
      return { changes: A.getAllChanges(docs.get(r.doc)).map(hex) };
    case "decode": {
      const m = A.decodeSyncMessage(bytes(r.msg));
      return {
        message: {
          heads: m.heads, need: m.need, changes: m.changes.map(hex), type: m.type,
          have: m.have.map((h) => ({ lastSync: h.lastSync, bloom: hex(h.bloom) })),
          capabilities: m.supportedCapabilities ?? null,
        },
      };
    }
  }
  throw new Error("unknown op " + r.op);
}

const lines = createInterface({ input: process.stdin });
lines.on("line", (line) => {
  let answer;
  try {
    answer = handle(JSON.parse(line));
  } catch (e) {
    answer = { error: String(e && e.message ? e.message : e) };
  }
  process.stdout.write(JSON.stringify(answer) + "\n");
});
