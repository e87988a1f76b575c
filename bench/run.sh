#!/usr/bin/env bash
# Runs every benchmark with `orvel` (default tiering), `orvel --disable-jit`,
# lua5.4 and luajit side by side and prints the user CPU time and the peak
# resident memory of each.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/release"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
fi
ninja -C "$build" orvel >&2
orvel="$build/src/driver/orvel"
measure() { { /usr/bin/time -f "%U s %M KB" "$@" >/dev/null; } 2>&1 | tail -1; }
printf '%-10s %-20s %-20s %-20s %-20s\n' benchmark orvel "orvel --disable-jit" lua5.4 luajit
for orv in "$root"/bench/*.orv; do
  name=$(basename "$orv" .orv)
  lua="${orv%.orv}.lua"
  printf '%-10s %-20s %-20s %-20s %-20s\n' "$name" "$(measure "$orvel" "$orv")" \
    "$(measure "$orvel" --disable-jit "$orv")" "$(measure lua5.4 "$lua")" \
    "$(measure luajit "$lua")"
done
