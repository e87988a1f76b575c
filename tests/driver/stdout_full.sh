#!/usr/bin/env bash
# stdout_full.sh ORVEL: with standard output on a full device, every writer of
# standard output fails the run with the system's reason and status 1: the
# output functions in each tier, whether the failure shows while the program
# runs or only when the last output is flushed, the fuzzer's lines and the
# help text.
set -uo pipefail
orvel=$(realpath -m "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The loops write more than any stream buffer holds: the write fails while
# the program runs, and the run must stop there, before its failed assert.
cat >println.orv <<'ORV'
fn main() { println("hello") }
ORV
cat >print-loop.orv <<'ORV'
fn main() {
  let i = 0 in
  while i < 4096 { print("0123456789abcdef"); i := i + 1 };
  assert(false)
}
ORV
cat >putb-loop.orv <<'ORV'
#[jit]
fn main() {
  let i = 0 in
  while i < 65536 { putb(65); i := i + 1 };
  assert(false)
}
ORV

expected='Error: failed to write to standard output: No space left on device (os error 28)'
failed=0
while read -r -a words; do
  env -u ORVEL_LOG -u ORVEL_BACKTRACE ORVEL_ASCII=1 NO_COLOR=1 \
    "$orvel" "${words[@]}" >/dev/full 2>stderr </dev/null
  status=$?
  if [ "$status" != 1 ] || [ "$(<stderr)" != "$expected" ]; then
    echo "orvel ${words[*]}: status $status, standard error:"
    cat stderr
    failed=1
  fi
done <<'CASES'
--disable-jit println.orv
println.orv
--disable-jit print-loop.orv
print-loop.orv
putb-loop.orv
println.orv fuzz
--help
CASES
exit "$failed"
