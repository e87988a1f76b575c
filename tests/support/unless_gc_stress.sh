#!/usr/bin/env bash
# Runs a command, or skips it (status 77) under ORVEL_GC_STRESS=1: for the
# copies of tests that the stress run need not repeat.
set -euo pipefail
if [ "${ORVEL_GC_STRESS:-}" = 1 ]; then
  echo "skipped under ORVEL_GC_STRESS=1"
  exit 77
fi
exec "$@"
