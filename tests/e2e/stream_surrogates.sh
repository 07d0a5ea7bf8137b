#!/usr/bin/env bash
# Text deltas that parse_json refuses though they are JSON, from the loopback fake servers, in
# prompt mode: a lone surrogate escape reads as U+FFFD and the rest of its delta is kept, a pair
# cut across two deltas makes its character, and a number past a double's range beside the text
# costs nothing. So on every protocol, on stdout, in the session file and in the next request.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"

# Checks the saved session: the first assistant message is the expected text (argv[2] is the file
# that holds it), and when a tool ran, the second answer follows its result.
check_session='
import glob, sys, tomllib
expected = open(sys.argv[1] + "/expected", encoding="utf-8").read()
[path] = glob.glob(sys.argv[1] + "/.zarn/sessions/*.toml")
m = tomllib.load(open(path, "rb"))["messages"]
answers = [x["content"] for x in m if x["role"] == "assistant"]
assert answers[0] == expected, (answers, expected)
if len(answers) > 1:
    assert [x["role"] for x in m] == ["user", "assistant", "tool", "assistant"], m
    assert answers[1] == "Done.", answers
'

# The fake writes each piece with json.dumps, so a lone half in a piece goes out as its \uXXXX escape.
surrogate_case() {  # name pieces-as-JSON expected-text
  start_case "$1" "{\"answers\": [{\"text\": $2}]}" && {
    run_zarn -p '@alice hi'
    expect_rc 0
    expect_stdout "[alice]
$3
"
    printf '%s' "$3" >"$dir/expected"
    check_py "$check_session"
  }
}

surrogate_case lone_high '["before \ud800 after"]' "before � after"
surrogate_case lone_low '["one ", "\udc00 two", " three"]' "one � two three"
surrogate_case split_pair '["smile \ud83d", "\ude00 done"]' "smile 😀 done"
surrogate_case whole_pair '["smile \ud83d\ude00 done"]' "smile 😀 done"

# Every protocol: one answer whose deltas hold a lone high half, a lone low half, a pair cut in
# two and numbers past a double's range beside their text, then a call of write_file in the same
# answer. The call runs, and the request after it carries the answer's text back.
pieces='["high \ud800 end. ", "\udc00 low start. ", "cut \ud83d", "\ude00 pair. ",
  {"text": "big", "raw": {"n": "1e400"}}, {"text": " numbers.", "raw": {"m": "'$(printf '9%.0s' $(seq 400))'"}}]'
expected="high � end. � low start. cut 😀 pair. big numbers."
write='"file_path": "notes.txt", "content": "hello file\n"'

# The fake of the protocol, named srv, and settings whose agent alice talks to it.
use_protocol() {  # protocol
  local kind=anthropic answer settings=$dir/.zarn/settings.toml model=claude-test
  case $1 in
    anthropic | vertex) answer="{\"text\": $pieces, \"tool_use\": {\"id\": \"toolu_1\", \"name\": \"write_file\", \"input\": {$write}}}" ;;
    chat | responses)
      kind=openai model=gpt-test
      answer="{\"text\": $pieces, \"tool_calls\": {\"id\": \"call_1\", \"name\": \"write_file\", \"arguments\": {$write}}}" ;;
    gemini) kind=gemini model=gemini-test answer="{\"text\": $pieces, \"function_call\": {\"name\": \"write_file\", \"args\": {$write}}}" ;;
  esac
  launch_fake "$kind" srv "{\"answers\": [$answer, {\"text\": \"Done.\"}]}" || return 1
  local url
  url=$(server_url srv)
  case $1 in
    anthropic) printf '[providers.p]\ntype = "anthropic"\napi_key = "k"\nbase_url = "%s"\n' "$url" >"$settings" ;;
    vertex)
      model='claude-test@20250101'
      printf '[providers.p]\ntype = "vertex-anthropic"\napi_key = "k"\nvertex_project = "e2e"\nvertex_location = "us-east5"\nbase_url = "%s"\n' \
        "$url" >"$settings" ;;
    chat | responses) printf '[providers.p]\ntype = "openai"\napi_key = "k"\nbase_url = "%s/v1"\n' "$url" >"$settings" ;;
    gemini) printf '[providers.p]\ntype = "google"\napi_key = "k"\nbase_url = "%s/v1beta"\n' "$url" >"$settings" ;;
  esac
  agent alice p "$model" >>"$settings"
  [ "$1" != responses ] || echo 'api_type = "responses"' >>"$settings"
}

for protocol in anthropic vertex chat responses gemini; do
  start_case "all_on_$protocol" '{"answers": []}' && use_protocol "$protocol" && {
    run_zarn -p '@alice write it'
    expect_rc 0
    expect_stdout "[alice]
$expected
⚡ write_file(notes.txt)
   ⎿  1 lines, 11 bytes

Done.
"
    expect_stderr ''
    expect_file "$dir/notes.txt" 'hello file
'
    printf '%s' "$expected" >"$dir/expected"
    check_py "$check_session"
    # The answer as the next request shows it to the model again.
    check_py '
import json, os, sys
expected = open(sys.argv[1] + "/expected", encoding="utf-8").read()
assert sorted(os.listdir(sys.argv[1] + "/srv")) == ["001.json", "002.json"], os.listdir(sys.argv[1] + "/srv")
body = json.load(open(sys.argv[1] + "/srv/002.json", encoding="utf-8"))["body"]
def text_of(content):
    if isinstance(content, str):
        return content
    return "".join(part.get("text", "") for part in content if part.get("type", "text") in ("text", "output_text"))
if "contents" in body:
    turns = [text_of(t["parts"]) for t in body["contents"] if t["role"] == "model"]
else:
    turns = [text_of(x["content"]) for x in body.get("messages", body.get("input")) if x.get("role") == "assistant"]
assert turns == [expected], (turns, expected)
'
  }
done

finish "stream surrogates"
