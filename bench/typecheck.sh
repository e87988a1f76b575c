#!/usr/bin/env bash
# Type-checking speed next to parsing: the generated front-end benchmark
# program at MEGABYTES (default 10) and at half and double that size, then
# 20 000 and 40 000 small functions. Doubling the input should roughly double
# both times.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/bench"
megabytes=${1:-10}

"$root/scripts/install-deps"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEL_BENCH=ON >/dev/null
fi
ninja -C "$build" -j3 parse_gen typecheck_bench >/dev/null

inputs="$build/inputs"
mkdir -p "$inputs"
for mb in $((megabytes / 2)) "$megabytes" $((megabytes * 2)); do
  "$build/bench/parse_gen" "$mb" "$inputs/typecheck-$mb.orv" "$inputs/typecheck-$mb.lua" >/dev/null
  echo "== generated program, $mb MB"
  "$build/bench/typecheck_bench" "$inputs/typecheck-$mb.orv"
done
for n in 20000 40000; do
  echo "== $n small functions"
  "$build/bench/typecheck_bench" "small:$n"
done
