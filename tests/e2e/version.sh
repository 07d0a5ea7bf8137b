#!/usr/bin/env bash
# The built binary starts and reports its version.
set -euo pipefail
zarn=$1
out=$("$zarn" --version)
[ "$out" = "zarn 0.11.13" ] || { echo "unexpected version line: $out" >&2; exit 1; }
