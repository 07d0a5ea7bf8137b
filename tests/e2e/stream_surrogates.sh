#!/usr/bin/env bash
# Text deltas that carry a lone surrogate escape, from the loopback fake Anthropic server, in prompt
# mode: each lone half reads as U+FFFD and the rest of every delta's text is kept, on stdout and in
# the session file. A surrogate pair cut across two deltas makes its character.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"

# The fake writes each piece with json.dumps, so a lone half in a piece goes out as its \uXXXX escape.
surrogate_case() {  # name pieces-as-JSON expected-text
  start_case "$1" "{\"answers\": [{\"text\": $2}]}" && {
    run_zarn -p '@alice hi'
    expect_rc 0
    expect_stdout "[alice]
$3
"
    printf '%s' "$3" >"$dir/expected"
    check_py '
import glob, sys, tomllib
expected = open(sys.argv[1] + "/expected", encoding="utf-8").read()
[path] = glob.glob(sys.argv[1] + "/.zarn/sessions/*.toml")
answers = [m["content"] for m in tomllib.load(open(path, "rb"))["messages"] if m["role"] == "assistant"]
assert answers == [expected], (answers, expected)
'
  }
}

surrogate_case lone_high '["before \ud800 after"]' "before � after"
surrogate_case lone_low '["one ", "\udc00 two", " three"]' "one � two three"
surrogate_case split_pair '["smile \ud83d", "\ude00 done"]' "smile 😀 done"
surrogate_case whole_pair '["smile \ud83d\ude00 done"]' "smile 😀 done"

finish "stream surrogates"
