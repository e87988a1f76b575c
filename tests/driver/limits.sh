#!/usr/bin/env bash
# limits.sh ORVEL SANITIZED: what a run does when a resource runs short. A
# copied binary without its native compiler warns once and runs interpreted,
# one with the compiler beside it compiles; under an address-space cap a run
# starts (input nested to the limit too), and fails with "Error: ..." and
# status 1 where memory cannot be had; deep interpreted recursion with large
# frames and an allocation loop stop at the heap's bound. A sanitized binary
# (its shadow memory needs the whole address space) skips the caps.
set -uo pipefail
orvel=$(realpath -m "$1")
sanitized=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

cat >hello.orv <<'ORV'
fn main() { println("hi") }
ORV
# Long enough in the engine's interpreter for compiled code to matter.
cat >hot.orv <<'ORV'
fn step(x: int) -> int { (x * 7 + 3) % 1000003 }
fn main() {
  let i = 0 in
  let x = 1 in
  while i < 3000000 { x := step(x); i := i + 1 };
  println(int_to_string(x))
}
ORV
# 200 locals a frame, a million deep: gigabytes of interpreted frames.
{
  echo 'fn main() {'
  echo '  println("before");'
  echo '  let fs = [\(n: int) -> int. n] in'
  echo '  fs[0] := \(n: int) -> int. if n == 0 { 0 } else {'
  for i in $(seq 0 199); do echo "    let a$i = n + $i in"; done
  echo '    (fs[0])(n - 1) + a199 - a0 - 198'
  echo '  };'
  echo '  println(int_to_string((fs[0])(999990)))'
  echo '}'
} >frames.orv
# Nested as deep as the parser allows, in a function that is compiled: each
# pass that walks the tree recurses on the pipeline's stack.
{
  printf 'fn f(y: int) -> int { '
  printf '%.0sif y > 0 { ' $(seq 19990)
  printf 'y'
  printf '%.0s } else { 0 }' $(seq 19990)
  printf ' }\nfn main() { println(int_to_string(f(1) + f(2) + f(3))) }\n'
} >deep.orv
# Keeps every array it makes.
cat >alloc.orv <<'ORV'
fn main() {
  let keep = [| [| 0; 1 |]; 100000 |] in
  let i = 0 in
  while true { keep[i % 100000] := [| i; 1000000 |]; i := i + 1 }
}
ORV
# Makes one array of 8M ints: 32 MiB in the heap, whoever runs it.
cat >big_array.orv <<'ORV'
fn main() { let a = [| 7; 8000000 |] in println(int_to_string(a[7999999])) }
ORV

# A copy alone, and a copy with the compiler beside it.
mkdir copied installed
cp "$orvel" copied/orvel
cp "$orvel" "$(dirname "$orvel")/../../src/wasm/liborvel_wasm_native.so" installed/
warning='cannot load the native compiler, so code runs in the engine'"'"'s interpreter'
failed=0
# check CAP ENV WORDS EXPECTED_STATUS EXPECTED_STDOUT STDERR_PATTERN: runs
# `env ENV BINARY WORDS` under `ulimit -v CAP` (a cap is skipped when
# sanitized); standard error, its lines joined by spaces, must match the
# extended regular expression.
check() {
  local cap=$1 env=$2 words=$3 status=$4 stdout=$5 stderr=$6
  if [ "$cap" != unlimited ] && [ "$sanitized" = 1 ]; then return; fi
  # shellcheck disable=SC2086
  (ulimit -v "$cap" && env -u ORVEL_LOG -u ORVEL_ENGINE -u ORVEL_HEAP_LIMIT ORVEL_ASCII=1 \
    NO_COLOR=1 $env $words >out 2>err </dev/null)
  local got=$? joined
  joined=$(tr '\n' ' ' <err)
  if [ "$got" != "$status" ] || [ "$(<out)" != "$stdout" ] ||
    ! [[ ${joined% } =~ ^($stderr)$ ]]; then
    echo "ulimit -v $cap; $env $words: status $got, standard output and error:"
    cat out err
    failed=1
  fi
}

check unlimited ORVEL_ENGINE=native "copied/orvel hot.orv" 0 888892 \
  ".*warning orvel::wasm::native\] $warning: .*"
for binary in "$orvel" installed/orvel; do
  check unlimited "ORVEL_ENGINE=native ORVEL_LOG=orvel::wasm::native=debug" "$binary hot.orv" 0 \
    888892 ".*debug orvel::wasm::native\] compiled 1 of 1 functions .*"
done
for cap in 8000000 4000000; do
  check "$cap" "" "$orvel hello.orv" 0 hi ""
  check "$cap" ORVEL_ENGINE=native "$orvel hot.orv" 0 888892 ""
done
for cap in 4000000 1000000; do
  check "$cap" "" "$orvel deep.orv" 0 6 ""
done
check 100000 "" "$orvel hello.orv" 1 "" "Error: .*"
# The heap's cases keep a cap where they can, lest an unbounded heap take
# the machine.
guard=4000000
[ "$sanitized" = 1 ] && guard=unlimited
for words in "--disable-jit frames.orv" "frames.orv"; do
  check "$guard" ORVEL_HEAP_LIMIT=64 "$orvel $words" 1 before \
    "Error: wasm trap: call stack exhausted"
done
for env in "" ORVEL_ENGINE=interp ORVEL_ENGINE=native; do
  check "$guard" "ORVEL_HEAP_LIMIT=64 $env" "$orvel alloc.orv" 1 "" \
    "Error: wasm trap: out of memory"
done
for words in "--disable-jit big_array.orv" "big_array.orv"; do
  check "$guard" ORVEL_HEAP_LIMIT=64 "$orvel $words" 0 7 ""
done
check unlimited ORVEL_HEAP_LIMIT=64MB "$orvel hello.orv" 0 hi \
  ".*warning orvel::wasm\] ORVEL_HEAP_LIMIT=64MB is not a number of MiB above 0: .*"
exit "$failed"
