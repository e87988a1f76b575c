#!/usr/bin/env bash
# The engine's internals and its object representation stay behind its public
# headers: no source outside src/wasm and the engine's own unit tests
# includes wasm/internal/ or wasm/repr.h. Usage: layering.sh SOURCE_DIR
set -euo pipefail
root=$1
found=$(grep -rlE '#include "wasm/(internal/|repr\.h)' "$root/src" "$root/tests" "$root/bench" \
  --include='*.h' --include='*.cpp' | grep -v -e "^$root/src/wasm/" -e "^$root/tests/wasm/" || true)
if [ -n "$found" ]; then
  echo "engine internals included outside the engine:"
  echo "$found"
  exit 1
fi
