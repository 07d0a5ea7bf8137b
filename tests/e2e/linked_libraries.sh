#!/usr/bin/env bash
# Each start pays for every shared library mapped and every page touched: the built binary needs
# the C library and its loader only (libcurl and the highlighting plugin are opened on first use;
# a floating-point conversion of libstdc++ is enough to bring the maths library back), and its
# link placed the code a start runs first (cmake/HotText.cmake).
set -euo pipefail
zarn=$1
needed=$(readelf -d "$zarn" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
case "$needed" in
  *san.so*) exit 0 ;;  # a sanitizer build links its runtime, and the plain link options are off
esac
[ "$needed" = "ld-linux-x86-64.so.2 libc.so.6 " ] || { echo "zarn needs: $needed" >&2; exit 1; }
script=$(dirname "$zarn")/zarn_link.ld
grep -q 'INCLUDE ".*/cmake/hot_text.ld"' "$script" || { echo "$script does not place the hot code first" >&2; exit 1; }
