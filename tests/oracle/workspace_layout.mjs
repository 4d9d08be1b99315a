// Loads a workspace document, given as change chunks, into the official Automerge library
// and checks its object tree against the workspace layout: every key, its kind and its
// scalar type. Usage: node workspace_layout.mjs <changes.txt>  (one hex change chunk a line)
// Output: {"heads": [hex...], "errors": [text...], "counts": {...}}
import * as A from "@automerge/automerge";
import { readFileSync } from "node:fs";

const lines = readFileSync(process.argv[2], "utf8").split("\n").filter((l) => l.trim() !== "");
let doc = A.init();
for (const line of lines) doc = A.loadIncremental(doc, new Uint8Array(Buffer.from(line.trim(), "hex")));
const be = A.getBackend(doc);
const errors = [];
const counts = {};
const count = (what) => (counts[what] = (counts[what] || 0) + 1);

// A schema is a type name, or an object {kind, keys, optional, each}.
const str = "str", int = "int", bool = "boolean", text = "text";
const mapOf = (each) => ({ kind: "map", each });
const listOf = (each) => ({ kind: "list", each });
const record = (keys, optional = {}) => ({ kind: "map", keys, optional });

const step = record({ present: bool, sequence: int, resource: str, label: str, outcome: str });
const work = record({ transition: str, reasoning: str, trace: mapOf(step) });
const attachment = record({ kind: str, name: str, blob: str }, { w: int, h: int, size: int });
const message = record(
  {
    id: str, author: str, ts: int, parent: str, edited: bool, text,
    reactions: listOf(record({ emoji: str, user: str })),
    mentions: listOf(record({ user: str, start: int, len: int, agent: bool })),
    history: listOf(record({ ts: int, text: str })),
  },
  { reference: str, work, attachment, pinned: bool },
);
const schema = record({
  seeded: bool,
  workspaces: mapOf(record({ name: str, glyph: str, color_idx: int, order: int })),
  categories: mapOf(record({ workspace: str, name: str, order: int, collapsed: bool })),
  channels: mapOf(record({ workspace: str, category: str, name: str, topic: str, kind: str, order: int },
                         { archived: bool })),
  users: mapOf(record({ name: str, initials: str, color_idx: int, status: str }, { agent: bool })),
  messages: mapOf(listOf(message)),
  voice: mapOf(mapOf(record({ talking: bool, muted: bool, deafened: bool, audio_only: bool, sharing: bool },
                            { ticket: str }))),
  drafts: mapOf(text),
  read: mapOf(mapOf(int)),
});

function check(obj, type, where, s) {
  if (typeof s === "string") {
    if (type !== s) errors.push(`${where}: ${type}, expected ${s}`);
    else count(s);
    return;
  }
  if (type !== s.kind) {
    errors.push(`${where}: ${type}, expected ${s.kind}`);
    return;
  }
  count(s.kind);
  if (s.kind === "list") {
    const n = be.length(obj);
    for (let i = 0; i < n; i++) {
      const [t, v] = be.getWithType(obj, i);
      check(v, t, `${where}[${i}]`, s.each);
    }
    return;
  }
  const keys = be.keys(obj);
  if (s.each) {
    for (const k of keys) {
      const [t, v] = be.getWithType(obj, k);
      check(v, t, `${where}.${k}`, s.each);
    }
    return;
  }
  for (const k of Object.keys(s.keys)) if (!keys.includes(k)) errors.push(`${where}: missing "${k}"`);
  for (const k of keys) {
    const want = s.keys[k] ?? s.optional[k];
    if (want === undefined) {
      errors.push(`${where}: unexpected "${k}"`);
      continue;
    }
    const [t, v] = be.getWithType(obj, k);
    check(v, t, `${where}.${k}`, want);
  }
}

check("_root", "map", "root", schema);
const heads = A.getHeads(doc);
process.stdout.write(JSON.stringify({ heads, errors, counts }) + "\n");
