#!/usr/bin/env bash
# Each start pays for every shared library mapped and every page touched: the built binary needs
# the C library and its loader only (libcurl and the highlighting plugin are opened on first use;
# a floating-point conversion of libstdc++ is enough to bring the maths library back), and it is
# linked with the linker's own script, not one of ours.
set -euo pipefail
zarn=$1
needed=$(readelf -d "$zarn" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
case "$needed" in
  *san.so*) exit 0 ;;  # a sanitizer build links its runtime, and the plain link options are off
esac
[ "$needed" = "ld-linux-x86-64.so.2 libc.so.6 " ] || { echo "zarn needs: $needed" >&2; exit 1; }
build=$(dirname "$zarn")/build.ninja
[ -f "$build" ] || exit 0  # not a Ninja build tree: the link line cannot be read
! grep -Eq -- '(-T|--script)[ ,=]?[^ ]*\.ld( |$)' "$build" || { echo "$build links with a linker script" >&2; exit 1; }
