#!/usr/bin/env bash
# grep over a copy of /usr/include must find the same path:line pairs as ripgrep (the reference
# searcher installed for tests), compared as sets over text files, for a literal, a pattern with
# word boundaries and a case-insensitive class.
# Arguments: the probe binary, this testdata folder.
set -euo pipefail
probe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
command -v rg >/dev/null || fail "rg is not installed (scripts/install-deps installs it)"
[ -d /usr/include ] || fail "/usr/include is missing"

cp -r /usr/include "$work/root"

# Compares one pattern. Ours gives "path:L12: text" lines, then a blank line and the footer.
compare() {
  local pattern=$1 name=$2
  local arguments
  arguments=$(python3 -c 'import json, sys; print(json.dumps({"pattern": sys.argv[1], "limit": 2000}))' "$pattern")
  "$probe" --root "$work/root" grep "$arguments" > "$work/ours.json"
  python3 - "$work/ours.json" > "$work/ours" <<'PY'
import json, re, sys
content = json.load(open(sys.argv[1]))["content"]
body, _, footer = content.rpartition("\n\n")
for line in body.split("\n"):
    m = re.match(r"(.*?):L(\d+): ", line)
    print(f"{m.group(1)}:{m.group(2)}")
PY
  [ "$(wc -l < "$work/ours")" -gt 20 ] || fail "$name: too few matches: $(head -c 300 "$work/ours.json")"
  [ "$(wc -l < "$work/ours")" -lt 2000 ] || fail "$name: the limit was reached; the comparison would be partial"

  # The reference side, text files only: files with a NUL byte are binary to both searchers.
  (cd "$work/root" && rg --no-ignore -n --no-heading --with-filename -e "$pattern" .) \
    | sed -E 's|^\./||; s|^([^:]*):([0-9]+):.*|\1:\2|' \
    | python3 -c '
import os, sys
root, binary = sys.argv[1], {}
for pair in sys.stdin:
    file = pair.rstrip("\n").rpartition(":")[0]
    if file not in binary:
        binary[file] = b"\0" in open(os.path.join(root, file), "rb").read()
    if not binary[file]:
        sys.stdout.write(pair)
' "$work/root" > "$work/theirs"

  sort -u "$work/ours" > "$work/ours.sorted"
  sort -u "$work/theirs" > "$work/theirs.sorted"
  if ! cmp -s "$work/ours.sorted" "$work/theirs.sorted"; then
    diff "$work/ours.sorted" "$work/theirs.sorted" | head -20 >&2
    fail "$name: the sets of path:line pairs differ"
  fi
  echo "grep agrees with rg on $(wc -l < "$work/ours.sorted") path:line pairs for $name"
}

compare 'O_NONBLOCK' "a literal"
compare '\bEINVAL\b' "word boundaries"
compare '(?i)o_[nc]lo' "a case-insensitive class"
