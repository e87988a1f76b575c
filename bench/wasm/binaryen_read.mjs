// Times Binaryen's reader and validator on one module file: the best of
// ROUNDS runs, in milliseconds, on standard output.
import binaryen from 'binaryen';
import fs from 'node:fs';

const [file, rounds] = [process.argv[2], Number(process.argv[3] || 5)];
const bytes = new Uint8Array(fs.readFileSync(file));
let best = Infinity;
for (let i = 0; i < rounds; ++i) {
  const start = process.hrtime.bigint();
  const m = binaryen.readBinary(bytes);
  m.setFeatures(binaryen.Features.All);
  const ok = m.validate();
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  m.dispose();
  if (!ok) { console.error('Binaryen rejects the module'); process.exit(1); }
  best = Math.min(best, ms);
}
console.log(best.toFixed(3));
