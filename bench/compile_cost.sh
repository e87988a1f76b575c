#!/usr/bin/env bash
# The cost of compiling many functions once each: a generated program of
# FUNCTIONS (default 2000) small functions, each called twice, run with
# default tiering, with --disable-jit and with every function compiled
# natively by the engine (ORVEL_ENGINE=native); best of five each, and the
# engine's native compilations with their total and per-module time.
# Usage: compile_cost.sh [FUNCTIONS] [ORVEL]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=${1:-2000}
orvel=${2:-$root/build/release/src/driver/orvel}
[ -x "$orvel" ] || ninja -C "$root/build/release" orvel >&2
program=$(mktemp --suffix=.orv)
trap 'rm -f "$program"' EXIT

# f_k(x) = f_{k+1}(x + k): main calls f_0 twice, so every f_k runs twice.
{
  echo "fn f$((count - 1))(x: int) -> int { x }"
  for ((k = count - 2; k >= 0; k--)); do
    echo "fn f$k(x: int) -> int { f$((k + 1))(x + $k) }"
  done
  echo 'fn main() { println(int_to_string(f0(1) + f0(2))) }'
} >"$program"

best() { "$root/bench/best_of_5.sh" "$@"; }
tiered=$(best "$orvel" "$program")
interpreted=$(best "$orvel" --disable-jit "$program")
native=$(best env ORVEL_ENGINE=native "$orvel" "$program")
printf '%-28s %8s s  %5.2fx\n' "--disable-jit" "$interpreted" 1
for row in "default:$tiered" "ORVEL_ENGINE=native:$native"; do
  printf '%-28s %8s s  %5.2fx\n' "${row%%:*}" "${row#*:}" \
    "$(echo "${row#*:} $interpreted" | awk '{ print $1 / $2 }')"
done
for setting in default native; do
  ORVEL_ENGINE=$setting ORVEL_LOG=orvel::wasm::native=debug "$orvel" "$program" 2>&1 >/dev/null |
    awk -v setting="$setting" '/compiled .* functions in/ {
        n++; f += $(NF - 6); t += $(NF - 1) }
      END { printf "native compilations (%s): %d modules, %d functions, %.1f ms, %.3f ms per module\n",
        setting, n, f, t, n ? t / n : 0 }'
done
