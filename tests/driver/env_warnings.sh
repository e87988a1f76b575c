#!/usr/bin/env bash
# env_warnings.sh ORVEL: a value of ORVEL_LOG or ORVEL_ENGINE that the run
# cannot use is one warning on standard error, and the run goes on as with
# the variable unset; the values it can use give none.
set -uo pipefail
orvel=$(realpath -m "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo 'fn main() { println("ran") }' >p.orv

log='Warning: ORVEL_LOG: ignored "orvel=loud", "x=2" (the levels are off, error, warn, info, debug and trace)'
engine='Warning: ORVEL_ENGINE=fast is not default, interp or native; the default is used'
failed=0
# Each case: the variables, the options, then the expected standard error.
check() {
  local expected=$3
  env -u ORVEL_LOG -u ORVEL_ENGINE -u ORVEL_BACKTRACE NO_COLOR=1 $1 \
    "$orvel" $2 p.orv >stdout 2>stderr </dev/null
  status=$?
  if [ "$status" != 0 ] || [ "$(<stdout)" != ran ] || [ "$(<stderr)" != "$expected" ]; then
    echo "$1 orvel $2 p.orv: status $status, standard error:"
    cat stderr
    failed=1
  fi
}
check "ORVEL_LOG=orvel=loud,x=2" "" "$log"
check "ORVEL_ENGINE=fast" "" "$engine"
check "ORVEL_ENGINE=fast" --disable-jit "$engine"
check "ORVEL_LOG=orvel=loud,x=2 ORVEL_ENGINE=fast" --disable-jit "$log"$'\n'"$engine"
check "ORVEL_LOG=orvel=off,error ORVEL_ENGINE=default" "" ""
check "ORVEL_LOG= ORVEL_ENGINE=" "" ""
check "ORVEL_ENGINE=interp" "" ""
check "ORVEL_ENGINE=native" --disable-jit ""
exit "$failed"
