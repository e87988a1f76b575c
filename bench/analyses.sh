#!/usr/bin/env bash
# The cost of the pointer analysis, the taint check and the optimiser on deep
# shapes: struct types nested DEPTH levels (two fields of the level below, and
# the same with an int between them) passed through calls, a closure and an
# interface method; array types nested N deep, and a value of one built (in
# the open, or under a secret condition) and passed through calls; chains of
# N closures; N nested `let`s of one name.
# Each program runs with --disable-jit at -O0 and -O1; the table gives the
# CPU time (user + system) and the peak resident memory of the whole process.
# Doubling the input should about double the time.
# Usage: analyses.sh [ORVEL]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
orvel=${1:-$root/build/release/src/driver/orvel}
[ -x "$orvel" ] || ninja -C "$root/build/release" orvel >&2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# struct S0(int); S_k holds two S_{k-1} (with an int between them when
# `between` is set); main builds an S_depth and passes it on.
structs() {
  local depth=$1 between=$2 k
  echo "struct S0(int);"
  for ((k = 1; k <= depth; k++)); do
    echo "struct S$k(S$((k - 1)),${between} S$((k - 1)));"
  done
  local top="S$depth"
  cat <<EOF
interface Walk { fn walk(Self) -> int; }
fn f(s: $top) -> int { 1 }
fn g(s: $top) -> int { f(s) }
fn h(s: $top) -> int { let k = \\(t: $top) -> int. f(t) + g(s) in k(s) }
impl Walk for $top { fn walk(s: Self) -> int { h(s) } }
fn main() {
  let s0 = new S0(1) in
EOF
  local arg
  for ((k = 1; k <= depth; k++)); do
    arg="s$((k - 1)),${between:+ 2,} s$((k - 1))"
    echo "  let s$k = new S$k($arg) in"
  done
  echo "  println(int_to_string(g(s$depth) + (s$depth as @Walk).walk()))"
  echo "}"
}

# fn f(a: [[...[int]...]]) -> int { 1 }, never called.
arrays() {
  local n=$1
  printf 'fn f(a: '
  printf '%.0s[' $(seq "$n")
  printf 'int'
  printf '%.0s]' $(seq "$n")
  printf ') -> int { 1 }\nfn main() { println("start") }\n'
}

# fn g(a: [[...[int]...]]) -> int { f(a) }, called with a value main builds;
# with `secret` set, each level is built under a secret condition, so that
# every sub-place of the argument is tainted.
array_values() {
  local n=$1 secret=${2:-} k ty
  ty=$(printf '%.0s[' $(seq "$n"); printf 'int'; printf '%.0s]' $(seq "$n"))
  [ -z "$secret" ] || printf '#[secure]\nfn secret() -> int { 42 }\n'
  echo "fn f(a: $ty) -> int { 1 }"
  echo "fn g(a: $ty) -> int { f(a) }"
  echo "fn main() {"
  if [ -z "$secret" ]; then
    echo "  let a0 = 1 in"
    for ((k = 1; k <= n; k++)); do echo "  let a$k = [a$((k - 1))] in"; done
  else
    echo "  let c = secret() > 0 in"
    echo "  let a0 = if c { 1 } else { 2 } in"
    for ((k = 1; k <= n; k++)); do
      echo "  let a$k = if c { [a$((k - 1))] } else { [a$((k - 1))] } in"
    done
  fi
  echo "  println(int_to_string(g(a$n)))"
  echo "}"
}

# let f0 = \(x: int) -> int. x + 1 in let f1 = ... f0(x) + 1 in ...
closures() {
  local n=$1 k
  echo "fn main() {"
  echo "  let f0 = \\(x: int) -> int. x + 1 in"
  for ((k = 1; k < n; k++)); do
    echo "  let f$k = \\(x: int) -> int. f$((k - 1))(x) + 1 in"
  done
  echo "  println(int_to_string(f$((n - 1))(1)))"
  echo "}"
}

# let r = let x = let x = ... 1 in x in x ... in r
lets() {
  local n=$1
  echo "fn main() {"
  printf '  let r = '
  printf '%.0slet x = ' $(seq "$n")
  printf '1'
  printf '%.0s in x' $(seq "$n")
  printf ' in println(int_to_string(r))\n}\n'
}

measure() {
  /usr/bin/time -o "$dir/time" -f "%U %S %M" "$@" >/dev/null 2>&1 || true
  awk '{ printf "%7.2f s %7.0f MB", $1 + $2, $3 / 1024 }' "$dir/time"
}

printf '%-28s %-22s %-22s\n' program "-O0" "-O1"
run() {
  local name=$1
  shift
  "$@" >"$dir/$name.orv"
  printf '%-28s %-22s %-22s\n' "$name" \
    "$(measure "$orvel" --disable-jit -O0 "$dir/$name.orv")" \
    "$(measure "$orvel" --disable-jit -O1 "$dir/$name.orv")"
}
for depth in 8 12 16; do run "struct binary $depth" structs "$depth" ""; done
for depth in 8 12 16; do run "struct with int $depth" structs "$depth" " int,"; done
for n in 2000 8000 19999; do run "array $n" arrays "$n"; done
for n in 2000 8000 19999; do run "array value $n" array_values "$n"; done
for n in 2000 4000 8000; do run "secret array value $n" array_values "$n" secret; done
for n in 1000 10000; do run "closures $n" closures "$n"; done
for n in 10000 19998; do run "lets $n" lets "$n"; done
