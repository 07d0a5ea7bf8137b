#!/usr/bin/env bash
# grep over a copy of /usr/include must find the same path:line pairs as ripgrep (the reference
# searcher installed for tests), compared as sets over text files.
# Arguments: the probe binary, this testdata folder.
set -euo pipefail
probe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
command -v rg >/dev/null || fail "rg is not installed (scripts/install-deps installs it)"
[ -d /usr/include ] || fail "/usr/include is missing"

cp -r /usr/include "$work/root"

# Our side: "path:L12: text" lines, then a blank line and the footer.
"$probe" --root "$work/root" grep '{"pattern":"\\bEINVAL\\b","limit":2000}' > "$work/ours.json"
python3 - "$work/ours.json" > "$work/ours" <<'PY'
import json, re, sys
content = json.load(open(sys.argv[1]))["content"]
body, _, footer = content.rpartition("\n\n")
for line in body.split("\n"):
    m = re.match(r"(.*?):L(\d+): ", line)
    print(f"{m.group(1)}:{m.group(2)}")
PY
[ "$(wc -l < "$work/ours")" -gt 20 ] || fail "too few matches: $(head -c 300 "$work/ours.json")"
[ "$(wc -l < "$work/ours")" -lt 2000 ] || fail "the limit was reached; the comparison would be partial"

# The reference side, text files only: files with a NUL byte are binary to both searchers.
(cd "$work/root" && rg --no-ignore -n --no-heading --with-filename '\bEINVAL\b' .) | sed -E 's|^\./||; s|^([^:]*):([0-9]+):.*|\1:\2|' \
  | while IFS= read -r pair; do
      file=${pair%:*}
      if LC_ALL=C grep -qP '\x00' "$work/root/$file"; then continue; fi
      echo "$pair"
    done > "$work/theirs"

sort -u "$work/ours" > "$work/ours.sorted"
sort -u "$work/theirs" > "$work/theirs.sorted"
if ! cmp -s "$work/ours.sorted" "$work/theirs.sorted"; then
  diff "$work/ours.sorted" "$work/theirs.sorted" | head -20 >&2
  fail "the sets of path:line pairs differ"
fi
echo "grep agrees with rg on $(wc -l < "$work/ours.sorted") path:line pairs"
