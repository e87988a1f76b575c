#!/usr/bin/env bash
# Cost against input size: each generated shape at half its size and at its
# size, run with default tiering and with ORVEL_ENGINE=native (chain: default
# and --disable-jit), with the CPU time of each run, the peak resident memory
# of the full size's and the ratio of the full size's time to the half size's
# (about 2 when cost is linear).
#   chain    SIZE functions, each calling the next, main calling the first
#            three times: every function is compiled, and each module
#            imports every function known then (default 20000)
#   array    a hot function with a SIZE-element array literal (default 10000)
#   println  SIZE println calls in a branch never taken (default 1000)
#   args     a call with SIZE arguments (default 5000)
#   strings  SIZE string literals (default 4000)
# The hot function (all shapes but chain) also runs a loop, so that the
# default policy uses up its budgets and considers compiling it.
# Usage: size_cost.sh [SHAPE[=SIZE]...] (default: every shape) [ORVEL=path]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
orvel=${ORVEL:-$root/build/release/src/driver/orvel}
[ -x "$orvel" ] || ninja -C "$root/build/release" orvel >&2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

declare -A sizes=([chain]=20000 [array]=10000 [println]=1000 [args]=5000 [strings]=4000)
shapes=("$@")
[ ${#shapes[@]} -gt 0 ] || shapes=(chain array println args strings)

# The body of the hot function f(x: int) -> int for SHAPE at SIZE: a value v.
body() {
  local shape=$1 n=$2
  case $shape in
  array) awk -v n="$n" 'BEGIN { printf "  let a = [x"; for (k = 1; k < n; k++) printf ", %d", k % 10
    printf "] in\n  let v = a[x %% %d] in\n", n }' ;;
  println) awk -v n="$n" 'BEGIN { print "  if x < 0 {"; for (k = 0; k < n; k++) printf "    println(\"line %d\");\n", k
    print "    ()\n  };\n  let v = x in" }' ;;
  args) awk -v n="$n" 'BEGIN { printf "  let v = g(x"; for (k = 1; k < n; k++) printf ", %d", k; print ") in" }' ;;
  strings) awk -v n="$n" 'BEGIN { printf "  let a = [\"s0\""; for (k = 1; k < n; k++) printf ", \"s%d\"", k
    print "] in\n  let v = x in" }' ;;
  esac
}

program() {
  local shape=$1 n=$2
  if [ "$shape" = chain ]; then
    echo "fn f$((n - 1))(x: int) -> int { x }"
    for ((k = n - 2; k >= 0; k--)); do
      echo "fn f$k(x: int) -> int { f$((k + 1))(x + $k) }"
    done
    echo 'fn main() { println(int_to_string(f0(1) + f0(2) + f0(3))) }'
    return
  fi
  if [ "$shape" = args ]; then
    awk -v n="$n" 'BEGIN { printf "fn g(a0: int"; for (k = 1; k < n; k++) printf ", a%d: int", k
      printf ") -> int { a0 + a%d }\n", n - 1 }'
  fi
  echo "fn f(x: int) -> int {"
  body "$shape" "$n"
  echo "  let s = 0 in let j = 0 in while j < 10000 { s := s + j; j := j + 1 }; s + v"
  echo "}"
  echo "fn main() { let i = 0 in let t = 0 in while i < 4000 { t := t + f(i); i := i + 1 };"
  echo "  println(int_to_string(t)) }"
}

# The CPU time of a run ("!" after it when the run failed) and its peak
# resident memory in MB.
cpu() {
  local status=0
  /usr/bin/time -o "$dir/time" -f "%U %S %M" "$@" >/dev/null 2>&1 || status=$?
  tail -n 1 "$dir/time" |
    awk -v failed=$status '{ printf "%.2f%s %.0f\n", $1 + $2, failed ? "!" : "", $3 / 1024 }'
}

printf '%-8s %-15s %14s %14s %8s %6s\n' shape setting "half: s" "full: s" "full: MB" ratio
for item in "${shapes[@]}"; do
  shape=${item%%=*}
  n=${sizes[$shape]}
  [ "$item" = "$shape" ] || n=${item#*=}
  half=$((n / 2))
  program "$shape" "$half" >"$dir/half.orv"
  program "$shape" "$n" >"$dir/full.orv"
  settings=(default native)
  [ "$shape" = chain ] && settings=(default disable-jit)
  for setting in "${settings[@]}"; do
    run=("$orvel")
    case $setting in
    native) run=(env ORVEL_ENGINE=native "$orvel") ;;
    disable-jit) run=("$orvel" --disable-jit) ;;
    esac
    read -r a _ < <(cpu "${run[@]}" "$dir/half.orv")
    read -r b mb < <(cpu "${run[@]}" "$dir/full.orv")
    printf '%-8s %-15s %8s (%5d) %8s (%5d) %8s %6.2f\n' "$shape" "$setting" "$a" "$half" "$b" "$n" \
      "$mb" "$(echo "${b%!} ${a%!}" | awk '{ print ($2 > 0 ? $1 / $2 : 0) }')"
  done
done
