// automerge-repo's own encoding of network messages and document URLs, driven one JSON
// request per line on stdin, one JSON answer per line on stdout. Byte strings travel as
// {"$bytes": hex} inside messages.
//   encode {message} -> {cbor}            decode {cbor} -> {message}
//   generate_url -> {url}                 parse_url {url} -> {documentId, binaryHex, hexHeads?} | {error}
//   valid_url {url} -> {valid}            make_url {binaryHex, hexHeads?} -> {url}
import { cbor, generateAutomergeUrl, parseAutomergeUrl, isValidAutomergeUrl, stringifyAutomergeUrl, encodeHeads } from "@automerge/automerge-repo";
import { createInterface } from "node:readline";

const hex = (u8) => Buffer.from(u8).toString("hex");
const bytes = (h) => new Uint8Array(Buffer.from(h, "hex"));

function toWire(v) {
  if (Array.isArray(v)) return v.map(toWire);
  if (v && typeof v === "object") {
    if (typeof v.$bytes === "string") return bytes(v.$bytes);
    return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, toWire(x)]));
  }
  return v;
}

function fromWire(v) {
  if (v instanceof Uint8Array) return { $bytes: hex(v) };
  if (Array.isArray(v)) return v.map(fromWire);
  if (v && typeof v === "object") return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, fromWire(x)]));
  return v;
}

function handle(r) {
  switch (r.op) {
    case "encode": return { cbor: hex(cbor.encode(toWire(r.message))) };
    case "decode": return { message: fromWire(cbor.decode(bytes(r.cbor))) };
    case "generate_url": return { url: generateAutomergeUrl() };
    case "valid_url": return { valid: isValidAutomergeUrl(r.url) };
    case "parse_url": {
      const p = parseAutomergeUrl(r.url);
      return { documentId: p.documentId, binaryHex: hex(p.binaryDocumentId), hexHeads: p.hexHeads ?? null };
    }
    case "make_url":
      return { url: stringifyAutomergeUrl(r.hexHeads ? { documentId: bytes(r.binaryHex), heads: encodeHeads(r.hexHeads) } : bytes(r.binaryHex)) };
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
