#!/usr/bin/env bash
# Runs a command five times with its output discarded and prints the least
# CPU time (user + system, in seconds) of the five: steadier than wall-clock
# time on a shared machine. Usage: best_of_5.sh COMMAND...
set -euo pipefail
times=$(mktemp)
trap 'rm -f "$times"' EXIT
for _ in 1 2 3 4 5; do
  /usr/bin/time -a -o "$times" -f "%U %S" "$@" >/dev/null
done
awk '{ t = $1 + $2; if (NR == 1 || t < best) best = t } END { printf "%.3f\n", best }' "$times"
