// Judges the corpus with tools we did not write: Binaryen (reader, validator,
// text parser) and V8. Valid modules must pass both, and our printed text
// must parse to the same module as our binary; invalid ones must be rejected
// by V8 and, unless listed under invalid-v8, by Binaryen (its reader or its
// validator). Mutants we accept must be valid for V8; mutants we reject and
// V8 accepts must be rejected for a feature we do not support.
import binaryen from 'binaryen';
import fs from 'node:fs';
import path from 'node:path';

const dir = process.argv[2];
const F = binaryen.Features;
// The standard proposals our modules use: Binaryen writes its own
// extensions when more is on, so modules are re-emitted with these.
const standard = F.MutableGlobals | F.NontrappingFPToInt | F.BulkMemory | F.SignExt |
  F.ReferenceTypes | F.Multivalue | F.GC;
let failures = 0;
const fail = (msg) => { console.error('FAIL ' + msg); ++failures; };
const files = (sub) =>
  fs.readdirSync(path.join(dir, sub)).filter((f) => f.endsWith('.wasm')).sort();

function v8Error(bytes) {
  try { new WebAssembly.Module(bytes); return null; } catch (e) { return String(e.message); }
}

// Valid modules are read with the standard proposals on: with its default
// set the reader rejects GC type sections that it would write differently
// without GC. Invalid ones are read with the default set: with GC on, the
// reader makes non-nullable locals nullable and so repairs some of them.
function readBinary(bytes, features) {
  const m = binaryen.readBinary(bytes, features);
  m.setFeatures(F.All);
  return m;
}

// Binaryen's text of a module after one more trip through its binary form,
// which settles the order in which it lays out types.
function normalText(m) {
  m.setFeatures(standard);
  const again = binaryen.readBinary(m.emitBinary(), standard);
  again.setFeatures(standard);
  const text = again.emitText();
  again.dispose();
  return text;
}

for (const file of files('valid')) {
  const name = path.basename(file, '.wasm');
  const bytes = new Uint8Array(fs.readFileSync(path.join(dir, 'valid', file)));
  const v8 = v8Error(bytes);
  if (v8) fail(`${name}: V8 rejects: ${v8}`);
  let fromBinary;
  try { fromBinary = readBinary(bytes, standard); } catch (e) { fail(`${name}: Binaryen cannot read: ${e.message ?? e}`); continue; }
  if (!fromBinary.validate()) fail(`${name}: Binaryen's validator rejects`);
  const text = fs.readFileSync(path.join(dir, 'valid', name + '.wat'), 'utf8');
  let fromText;
  try { fromText = binaryen.parseText(text, standard); } catch (e) { fail(`${name}: Binaryen cannot parse our text: ${e.message ?? e}`); continue; }
  fromText.setFeatures(F.All);
  if (!fromText.validate()) fail(`${name}: our text does not validate in Binaryen`);
  const a = normalText(fromBinary), b = normalText(fromText);
  if (a !== b) fail(`${name}: our text and our binary differ\n--- binary\n${a}--- text\n${b}`);
  fromBinary.dispose();
  fromText.dispose();
}

let invalid = 0;
for (const sub of ['invalid', 'invalid-v8']) {
  for (const file of files(sub)) {
    const name = path.basename(file, '.wasm');
    const bytes = new Uint8Array(fs.readFileSync(path.join(dir, sub, file)));
    ++invalid;
    if (!v8Error(bytes)) fail(`${name}: V8 accepts an invalid module`);
    if (sub === 'invalid-v8') continue;
    let m;
    try { m = readBinary(bytes); } catch { continue; } // Binaryen's reader rejects it
    if (m.validate()) fail(`${name}: Binaryen accepts an invalid module`);
    m.dispose();
  }
}

// Valid for V8 but outside what this layer takes: unsupported forms, and
// data beyond the memory (which V8 reports when instantiating).
const unsupported = /not supported|unknown or unsupported|outside the memory/;
let mutants = 0;
for (const file of files('mutants/accepted')) {
  ++mutants;
  const v8 = v8Error(fs.readFileSync(path.join(dir, 'mutants/accepted', file)));
  if (v8) fail(`mutant ${file}: we accept, V8 rejects: ${v8}`);
}
for (const file of files('mutants/rejected')) {
  ++mutants;
  const base = path.join(dir, 'mutants/rejected', path.basename(file, '.wasm'));
  if (v8Error(fs.readFileSync(base + '.wasm'))) continue;
  const ours = fs.readFileSync(base + '.txt', 'utf8');
  if (!unsupported.test(ours)) fail(`mutant ${file}: V8 accepts, we reject: ${ours}`);
}

if (failures) {
  console.error(`${failures} failures`);
  process.exit(1);
}
console.log(`external check: ${files('valid').length} valid, ${invalid} invalid and ${mutants} mutated modules agree`);
