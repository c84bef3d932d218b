// The back end's own command table, read from src/ipc/command_table.cpp, and a check of
// one call of the page against it: the command's name, every argument's name and kind.
// The fake bridge answers a call that fails it the way the real dispatcher would, and the
// test fails, so a renamed command or argument on either side shows in the page's tests.

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const TABLE_SOURCE = path.resolve(HERE, "../../src/ipc/command_table.cpp");

const KINDS = new Set(["text", "opt_text", "flag", "opt_flag", "opt_count", "text_list", "text_map", "any_json", "opt_json", "fetch_items"]);

/** Map of command name -> [{ key, kind }] in the order the back end takes them. */
export function readCommandTable(source = fs.readFileSync(TABLE_SOURCE, "utf8")) {
  const lists = new Map([["kNoArgs", []]]);
  for (const m of source.matchAll(/constexpr std::array (k\w+)\s*\{([\s\S]*?)\};/g)) {
    const specs = [...m[2].matchAll(/ArgSpec\{"(\w+)",\s*K::(\w+)\}/g)].map((a) => ({ key: a[1], kind: a[2] }));
    for (const s of specs) if (!KINDS.has(s.kind)) throw new Error(`command table: unknown argument kind ${s.kind}`);
    lists.set(m[1], specs);
  }
  const table = new Map();
  const rows = source.slice(source.indexOf("kTable{{"), source.indexOf("}};", source.indexOf("kTable{{")));
  for (const r of rows.matchAll(/\{"(\w+)",\s*\w+,\s*\w+,\s*(k\w+),\s*cmd_\w+\}/g)) {
    if (!lists.has(r[2])) throw new Error(`command table: ${r[1]} takes ${r[2]}, which the reader did not find`);
    table.set(r[1], lists.get(r[2]));
  }
  const declared = /std::array<CommandSpec, (\d+)> kTable/.exec(source);
  if (!declared || table.size !== Number(declared[1]))
    throw new Error(`command table: read ${table.size} commands of ${declared ? declared[1] : "?"}; has its layout changed?`);
  return table;
}

const isObj = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const isText = (v) => typeof v === "string";

function fits(kind, v) {
  switch (kind) {
    case "text": return isText(v);
    case "opt_text": return v === null || isText(v);
    case "flag": return typeof v === "boolean";
    case "opt_flag": return v === null || typeof v === "boolean";
    case "opt_count": return v === null || (Number.isInteger(v) && v >= 0 && v <= 4294967295);
    case "text_list": return Array.isArray(v) && v.every(isText);
    case "text_map": return isObj(v) && Object.values(v).every(isText);
    case "any_json":
    case "opt_json": return true;
    case "fetch_items":
      return Array.isArray(v) && v.every((item) => isObj(item) &&
        ["path", "p", "sha256", "h", "url"].every((k) => !(k in item) || isText(item[k])) &&
        (!("size" in item) || (Number.isInteger(item.size) && item.size >= 0)));
  }
  return false;
}

/** What is wrong with one call (after the bridge's JSON round trip), or null. */
export function callProblem(table, name, args) {
  const specs = table.get(name);
  if (!specs) return `the page invoked ${name}, which the back end's command table does not have`;
  if (!isObj(args)) return `${name}: arguments are not an object`;
  for (const { key, kind } of specs) {
    if (!(key in args)) {
      if (kind.startsWith("opt_")) continue;
      return `${name}: the required argument ${key} is missing`;
    }
    if (!fits(kind, args[key])) return `${name}: ${key} is not a ${kind}: ${JSON.stringify(args[key])}`;
  }
  // The back end skips other names: a renamed argument would be dropped without a word.
  const known = new Set(specs.map((s) => s.key));
  const extra = Object.keys(args).filter((k) => !known.has(k));
  if (extra.length) return `${name}: the back end takes no argument ${extra.join(", ")}`;
  return null;
}
