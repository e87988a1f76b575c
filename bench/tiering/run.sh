#!/usr/bin/env bash
# The engine's tiering: each program here under the default policy and under
# ORVEL_ENGINE=native, least CPU time of five, and their ratio; where the
# program has a Lua version, luajit's time and default / luajit too. Usage:
# run.sh [ORVEL] (default build/release/src/driver/orvel).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
orvel=${1:-$here/../../build/release/src/driver/orvel}
best="$here/../best_of_5.sh"
ratio() { echo "$1 / $2" | bc -l; }
printf '%-12s %10s %10s %7s %10s %7s\n' program default native ratio luajit ratio
for orv in "$here"/*.orv; do
  default=$(ORVEL_ENGINE=default "$best" "$orvel" "$orv")
  native=$(ORVEL_ENGINE=native "$best" "$orvel" "$orv")
  printf '%-12s %10s %10s %7.2f' "$(basename "$orv" .orv)" "$default" "$native" \
    "$(ratio "$default" "$native")"
  lua=${orv%.orv}.lua
  if [ -f "$lua" ]; then
    luajit=$("$best" luajit "$lua")
    printf ' %10s %7.2f' "$luajit" "$(ratio "$default" "$luajit")"
  fi
  printf '\n'
done
