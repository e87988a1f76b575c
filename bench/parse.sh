#!/usr/bin/env bash
# Parsing speed side by side with luac: generates an Orvel source and a Lua
# source of the same shape (at least MEGABYTES, default 10), times orvel's
# lexer and parser in process, then orvel's read+parse and `luac5.4 -p` on the
# Lua file as whole processes (CPU time), best of 5 each.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/bench"
megabytes=${1:-10}

if ! command -v luac5.4 >/dev/null; then
  echo "parse.sh: luac5.4 is missing (Debian package lua5.4)" >&2
  exit 1
fi
"$root/scripts/install-deps"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEL_BENCH=ON >/dev/null
fi
ninja -C "$build" -j3 parse_gen parse_bench >/dev/null

inputs="$build/inputs"
mkdir -p "$inputs"
"$build/bench/parse_gen" "$megabytes" "$inputs/parse.orv" "$inputs/parse.lua"
"$build/bench/parse_bench" "$inputs/parse.orv"

# The least CPU time (user plus system) of five runs of a command, in
# seconds: on a busy machine CPU time is steadier than wall-clock time.
best_of_5() {
  local best="" t
  for _ in 1 2 3 4 5; do
    t=$( { TIMEFORMAT='%U %S'; time "$@" >/dev/null; } 2>&1 | awk '{ print $1 + $2 }')
    best=$(awk -v t="$t" -v b="$best" 'BEGIN { print (b == "" || t < b) ? t : b }')
  done
  echo "$best"
}

orvel=$(best_of_5 "$build/bench/parse_bench" "$inputs/parse.orv" 0)
luac=$(best_of_5 luac5.4 -p "$inputs/parse.lua")
awk -v o="$orvel" -v l="$luac" 'BEGIN {
  printf "whole process, CPU time, best of 5: orvel read+parse %.0f ms, luac5.4 -p %.0f ms: %.2f x luac\n",
    o * 1e3, l * 1e3, o / l
}'
