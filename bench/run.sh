#!/usr/bin/env bash
# Runs every benchmark with `orvel --disable-jit` and with lua5.4 side by side
# and prints the user CPU time and the peak resident memory of each.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/release"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
fi
ninja -C "$build" orvel >&2
measure() { { /usr/bin/time -f "%U s %M KB" "$@" >/dev/null; } 2>&1 | tail -1; }
printf '%-10s %-22s %-22s\n' benchmark orvel lua5.4
for orv in "$root"/bench/*.orv; do
  name=$(basename "$orv" .orv)
  printf '%-10s %-22s %-22s\n' "$name" "$(measure "$build/src/driver/orvel" --disable-jit "$orv")" \
    "$(measure lua5.4 "${orv%.orv}.lua")"
done
