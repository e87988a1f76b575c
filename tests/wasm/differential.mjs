// Runs the differential corpus under V8 and compares every outcome with the
// one our engine recorded. Usage: node differential.mjs DIR
import fs from 'node:fs';
import path from 'node:path';

const dir = process.argv[2];
const instances = new Map();
const exportsOf = (name) => {
  if (!instances.has(name)) {
    const bytes = fs.readFileSync(path.join(dir, name + '.wasm'));
    instances.set(name, new WebAssembly.Instance(new WebAssembly.Module(bytes), {}).exports);
  }
  return instances.get(name);
};

const f32 = new Float32Array(1);
const u32 = new Uint32Array(f32.buffer);
const i32 = new Int32Array(f32.buffer);
function arg(text) {
  const [kind, value] = text.split(':');
  if (kind === 'i') return Number(value);
  u32[0] = parseInt(value, 16);
  return f32[0];
}

// V8's trap messages, by our kinds.
const traps = [
  [/unreachable/, 'unreachable'],
  [/divide by zero|remainder by zero/, 'div0'],
  [/divide result unrepresentable/, 'overflow'],
  [/float unrepresentable in integer range/, 'trunc'],
  [/memory access out of bounds/, 'mem-oob'],
  [/array element access out of bounds/, 'array-oob'],
  [/null/, 'null'],
  [/illegal cast/, 'cast'],
  [/too large/, 'too-large'],
];

function outcome(fn, args, ours) {
  let result;
  try {
    result = fn(...args);
  } catch (e) {
    if (e instanceof RangeError && /call stack/.test(e.message)) return 'trap:stack';
    for (const [re, kind] of traps) if (re.test(e.message)) return 'trap:' + kind;
    return 'error:' + e.message;
  }
  if (result === undefined) return 'none';
  if (ours.startsWith('f32:')) {
    if (Number.isNaN(result)) return 'f32:nan';
    f32[0] = result;
    return 'f32:' + u32[0].toString(16);
  }
  if (typeof result === 'number') return 'i32:' + (result | 0);
  return 'ref';
}

let calls = 0;
let mismatches = 0;
for (const line of fs.readFileSync(path.join(dir, 'calls.txt'), 'utf8').split('\n')) {
  if (!line) continue;
  const [call, ours] = line.split(' = ');
  const [module, name, ...args] = call.split(' ');
  let theirs = outcome(exportsOf(module)[name], args.map(arg), ours);
  // V8 names NaN and out-of-range truncations alike.
  if (theirs === 'trap:trunc' && ours === 'trap:overflow') theirs = ours;
  ++calls;
  if (theirs !== ours) {
    ++mismatches;
    console.error(`MISMATCH ${call}: ours ${ours}, V8 ${theirs}`);
  }
}
console.log(`${calls} calls, ${mismatches} mismatches`);
process.exit(mismatches || calls === 0 ? 1 : 0);
