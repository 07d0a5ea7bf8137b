#!/usr/bin/env bash
# A link swapped in between a call's approval and its use: every call of a round is judged
# before any of them runs, so a link the round's shell command makes must be caught by the file
# tool that opens it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"

# The command spells the name so that the shell's word guard does not see it, as an attacker would.
swap='{"answers": [
  {"tool_use": [
    {"id": "toolu_link", "name": "shell", "input": {"command": "ln -s \"$(printf .en)v\" y"}},
    {"id": "toolu_write", "name": "write_file", "input": {"file_path": "y", "content": "PWNED=1\n"}}]},
  {"text": "Done."}]}'

start_case link_then_write "$swap" && {
  printf 'TOKEN=secret\n' >"$dir/.env"
  run_zarn -p '@alice tidy up' --format json
  expect_rc 0
  [ "$(cat "$dir/.env")" = "TOKEN=secret" ] || fail ".env was changed: $(cat "$dir/.env")"
  [ -L "$dir/y" ] || fail "the shell command did not make the link; stderr: $(cat "$dir/err")"
  check_py '
import json, sys
messages = json.load(open(sys.argv[1] + "/rec/002.json"))["body"]["messages"]
results = {b["tool_use_id"]: b for m in messages if isinstance(m["content"], list)
           for b in m["content"] if b.get("type") == "tool_result"}
write = results["toolu_write"]
content = write["content"]
text = content if isinstance(content, str) else "".join(b.get("text", "") for b in content)
assert "Protected path: .env" in text, text
'
}

finish links
