#!/usr/bin/env bash
# scripts/run on a built tree: it starts zarn at once, with no build step and no build output.
set -euo pipefail
zarn=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
# scripts/run builds the plain tree; from any other build this would configure and build that one.
if [ "$(dirname "$zarn")" != "$root/build" ]; then
  echo "skipped: $zarn is not the plain build scripts/run uses"
  exit 0
fi
cache=$root/build/CMakeCache.txt
if grep -q '^ZARN_SANITIZE:STRING=.' "$cache"; then
  echo "skipped: the plain build holds a sanitizer build"
  exit 0
fi
# The tree's own warning setting, so that nothing here reconfigures or rebuilds it.
ZARN_WERROR=$(sed -n 's/^ZARN_WERROR:BOOL=//p' "$cache")
export ZARN_WERROR
err=$(mktemp)
trap 'rm -f "$err"' EXIT
"$root/scripts/run" --version >/dev/null 2>"$err"
start=$(date +%s%N)
out=$("$root/scripts/run" --version 2>"$err")
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
[[ $out == "zarn "* ]] || { echo "unexpected output: $out" >&2; exit 1; }
[ ! -s "$err" ] || { echo "an up-to-date tree still printed:" >&2; cat "$err" >&2; exit 1; }
echo "second scripts/run --version took ${elapsed_ms} ms"
# A build step would have printed above; the bound only catches a start that hangs, with room
# for a machine busy with the other tests.
[ "$elapsed_ms" -lt 10000 ] || { echo "scripts/run took ${elapsed_ms} ms with nothing to build" >&2; exit 1; }
