#!/usr/bin/env bash
# Prompt mode end to end: the built zarn against the loopback fake Anthropic server.
# Each case gets its own project directory, HOME and server; every failure is listed before
# the script exits non-zero.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"

hello='{"answers": [{"text": ["Hel", "lo"], "usage": {"input_tokens": 12, "output_tokens": 2}}]}'

start_case json_hello "$hello" && {
  run_zarn -p '@alice hi' --format json
  expect_rc 0
  expect_stdout '{"agent":"alice","content":"Hello","type":"text"}
'
  expect_stderr ''
  check_py '
import glob, sys, tomllib
files = glob.glob(sys.argv[1] + "/.zarn/sessions/*.toml")
assert len(files) == 1, files
with open(files[0], "rb") as f:
    s = tomllib.load(f)
m = s["messages"]
assert [x["role"] for x in m] == ["user", "assistant"], m
assert m[0]["content"] == "@alice hi" and m[0]["addressee"] == "alice", m[0]
assert m[1]["content"] == "Hello" and m[1]["agent_name"] == "alice", m[1]
assert m[1]["usage"] == {"prompt_tokens": 12, "completion_tokens": 2, "total_tokens": 14}, m[1]
assert s["session"]["agents"] == ["alice"] and files[0].endswith(s["session"]["id"] + ".toml"), s["session"]
'
}

start_case text_hello "$hello" && {
  run_zarn -p '@alice hi' --format text
  expect_rc 0
  expect_stdout '[alice]
Hello
'
  expect_stderr ''
}

start_case whisper_json "$hello" && {
  run_zarn -p '#alice psst' --format json
  expect_rc 0
  expect_stdout '{"agent":"alice","content":"Hello","type":"text","whisper_targets":["alice"]}
'
}

start_case unaddressed "$hello" && {
  run_zarn -p 'hi'
  expect_rc 2
  expect_stdout ''
  expect_stderr 'Error: Prompt mode requires @agent or @all addressing
'
  expect_no_session
  [ ! -e "$dir/rec/001.json" ] || fail "a request reached the provider"
}

start_case unknown_agent "$hello" && {
  run_zarn -p '@bob hi'
  expect_rc 2
  expect_stdout ''
  expect_stderr 'Error: No agent named bob (agents: alice)
'
  expect_no_session
  [ ! -e "$dir/rec/001.json" ] || fail "a request reached the provider"
}

start_case resume_with_prompt "$hello" && {
  run_zarn -p '@alice hi' --resume
  expect_rc 2
  expect_stderr 'Error: -p/--prompt and --resume cannot be used together
'
  expect_no_session
}

# Piped input is wrapped in front of the prompt, decoded lossily, its trailing blank lines cut.
start_case piped_stdin "$hello" && {
  printf '  da\xfft\n\n\n' >"$dir/stdin"
  ZARN_STDIN=$dir/stdin run_zarn -p '@alice sum'
  expect_rc 0
  check_py '
import glob, json, sys, tomllib
request = json.load(open(sys.argv[1] + "/rec/001.json"))
assert request["path"] == "/v1/messages", request["path"]
assert request["headers"]["x-api-key"] == "sk-test-key", request["headers"]
content = request["body"]["messages"][0]["content"]
want = "<stdin>\n  da\ufffdt\n</stdin>\n\n@alice sum"
assert content.endswith(want) and content.startswith("[user] <stdin>\n"), repr(content)
with open(glob.glob(sys.argv[1] + "/.zarn/sessions/*.toml")[0], "rb") as f:
    saved = tomllib.load(f)["messages"][0]["content"]
assert saved == want, repr(saved)
'
}

start_case blank_stdin "$hello" && {
  printf ' \n\t\n' >"$dir/stdin"
  ZARN_STDIN=$dir/stdin run_zarn -p '@alice sum'
  expect_rc 0
  check_py '
import json, sys
content = json.load(open(sys.argv[1] + "/rec/001.json"))["body"]["messages"][0]["content"]
assert content == "[user] @alice sum", repr(content)
'
}

start_case provider_500 '{"answers": [{"status": 500, "body": {"type": "error", "error": {"type": "api_error", "message": "Internal server error"}}}]}' \
  "$(printf '[settings.retry]\nmax_retries_server_error = 0\n')" && {
  run_zarn -p '@alice hi'
  expect_rc 1
  expect_stdout '[alice]
'
  expect_stderr 'Error [alice]: API error: 500 Internal Server Error: Internal server error
'
  check_py '
import glob, sys, tomllib
with open(glob.glob(sys.argv[1] + "/.zarn/sessions/*.toml")[0], "rb") as f:
    m = tomllib.load(f)["messages"]
assert [x["role"] for x in m] == ["user"], m
'
}

write_then_answer='{"answers": [
  {"text": "Writing.", "tool_use": {"id": "toolu_1", "name": "write_file", "input": {"file_path": "notes.txt", "content": "hello file\n"}}},
  {"text": "Done."}]}'

start_case write_file_full_auto "$write_then_answer" && {
  run_zarn -p '@alice write it'
  expect_rc 0
  expect_file "$dir/notes.txt" 'hello file
'
  expect_stdout '[alice]
Writing.
⚡ write_file(notes.txt)
   ⎿  1 lines, 11 bytes

Done.
'
  expect_stderr ''
  check_py '
import glob, json, sys, tomllib
second = json.load(open(sys.argv[1] + "/rec/002.json"))["body"]["messages"]
results = [b for m in second if isinstance(m["content"], list) for b in m["content"] if b.get("type") == "tool_result"]
assert len(results) == 1 and results[0]["tool_use_id"] == "toolu_1", second
with open(glob.glob(sys.argv[1] + "/.zarn/sessions/*.toml")[0], "rb") as f:
    m = tomllib.load(f)["messages"]
assert [x["role"] for x in m] == ["user", "assistant", "tool", "assistant"], m
assert m[1]["tool_calls"][0]["name"] == "write_file" and m[3]["content"] == "Done.", m
'
}

start_case write_file_json "$write_then_answer" && {
  run_zarn -p '@alice write it' --format json
  expect_rc 0
  expect_stdout '{"agent":"alice","arguments":"{\"file_path\": \"notes.txt\", \"content\": \"hello file\\n\"}","tool":"write_file","type":"tool_start"}
{"agent":"alice","summary":"1 lines, 11 bytes","tool":"write_file","type":"tool_done"}
{"agent":"alice","content":"Done.","type":"text"}
'
}

protected='{"answers": [
  {"tool_use": {"name": "write_file", "input": {"file_path": ".env", "content": "SECRET=1\n"}}},
  {"text": "Could not."}]}'

start_case protected_path_text "$protected" && {
  run_zarn -p '@alice save the key'
  expect_rc 0
  [ ! -e "$dir/.env" ] || fail ".env was written"
  expect_stderr '  ✗ Denied (non-interactive): Protected path: .env
'
}

start_case protected_path_json "$protected" && {
  run_zarn -p '@alice save the key' --format json
  expect_rc 0
  [ ! -e "$dir/.env" ] || fail ".env was written"
  grep -qxF '{"agent":"alice","reason":"Protected path: .env","tool":"write_file","type":"denied"}' "$dir/out" ||
    fail "no denied line: $(cat "$dir/out")"
}

start_case unbuilt_alone "$hello" "$(agent bob keyless)" && {
  run_zarn -p '@bob hi'
  expect_rc 2
  expect_stderr 'Warning: Agent unavailable: bob
Error: No available agents to process the request
'
  expect_no_session
}

# Several addressed agents, none built: named, and the call fails rather than doing nothing.
start_case unbuilt_many "$hello" "$(agent bob keyless)$(agent carol keyless)" && {
  run_zarn -p '@bob @carol hi'
  expect_rc 2
  expect_stderr 'Warning: Agent unavailable: bob, carol
Error: No available agents to process the request
'
  expect_no_session
}

start_case unbuilt_with_built "$hello" "$(agent bob keyless)" && {
  run_zarn -p '@alice @bob hi'
  expect_rc 0
  expect_stdout '[alice]
Hello
'
  expect_stderr ''
}

start_case none_built "$hello" && {
  sed -i 's/provider = "fake"/provider = "keyless"/' "$dir/.zarn/settings.toml"
  run_zarn -p '@alice hi'
  expect_rc 2
  expect_stderr "Error: No agents could be initialized
  Agent 'alice': env var 'ZARN_E2E_UNSET_KEY' not set or empty, skipped
"
  expect_no_session
}

# A mention routes the next agent; text mode puts a blank line between the two runs.
start_case mention_routing '{"answers": [{"text": "Over to @bob."}, {"text": "Thanks."}]}' "$(agent bob fake)" && {
  run_zarn -p '@alice start'
  expect_rc 0
  expect_stdout '[alice]
Over to @bob.

[bob]
Thanks.
'
}

start_case log_file "$hello" && {
  mkdir -p "$dir/.zarn/logs"
  touch -d '8 days ago' "$dir/.zarn/logs/zarn.log.2020-01-01"
  touch -d '1 day ago' "$dir/.zarn/logs/zarn.log.x"
  run_zarn -p '@alice hi'
  expect_rc 0
  log=$dir/.zarn/logs/zarn.log.$(date -u +%F)
  [ -s "$log" ] || fail "no log file $log"
  [ ! -e "$dir/.zarn/logs/zarn.log.2020-01-01" ] || fail "the old log file was not pruned"
  [ -e "$dir/.zarn/logs/zarn.log.x" ] || fail "a recent log file was pruned"
  bad=$(grep -vE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) [A-Za-z_:]+: .+' "$log")
  [ -z "$bad" ] || fail "log lines out of format: $bad"
  grep -qE '^\S+  INFO zarn: ' "$log" || fail "no INFO line of target zarn"
}

# An explicit mode is honoured: write_file would ask in suggest mode, so it is denied at once.
start_case explicit_suggest "$write_then_answer" && {
  run_zarn -p '@alice write it' --approval-mode suggest
  expect_rc 0
  [ ! -e "$dir/notes.txt" ] || fail "notes.txt was written although suggest asks first"
  grep -qF "  ✗ Denied (non-interactive): " "$dir/err" || fail "no denial reported: $(cat "$dir/err")"
}

# A misnamed argument (read_file takes file_path) fails with the tool's own error, which the model
# can correct, in both modes that do not ask: no denial, even beside a deny rule with a pattern,
# which such a call cannot be read for.
misnamed='{"answers": [
  {"tool_use": {"id": "toolu_path", "name": "read_file", "input": {"path": "README.md"}}},
  {"text": "Fixed."}]}'
for mode in full-auto suggest; do
  start_case "misnamed_argument_$mode" "$misnamed" '[[deny_rules]]
tool = "read_file"
pattern = "secrets/**"' && {
    printf 'readme text\n' >"$dir/README.md"
    run_zarn -p '@alice read the readme' --approval-mode "$mode" --format json
    expect_rc 0
    expect_stdout '{"agent":"alice","arguments":"{\"path\": \"README.md\"}","tool":"read_file","type":"tool_start"}
{"agent":"alice","summary":"error: invalid arguments: missing field `file_path`","tool":"read_file","type":"tool_done"}
{"agent":"alice","content":"Fixed.","type":"text"}
'
    expect_stderr ''
    check_py '
import json, sys
second = json.load(open(sys.argv[1] + "/rec/002.json"))["body"]["messages"]
results = [b for m in second if isinstance(m["content"], list) for b in m["content"] if b.get("type") == "tool_result"]
assert len(results) == 1 and results[0]["tool_use_id"] == "toolu_path", results
content = results[0]["content"]
text = content if isinstance(content, str) else "".join(c.get("text", "") for c in content)
assert text == "invalid arguments: missing field `file_path`", text
assert "denied" not in text.lower() and "readme text" not in text, text
'
  }
done

# A signal while the piped input is still coming ends the run at once, and nothing is sent after
# it: to zarn alone reading a FIFO (SIGTERM, SIGINT), or Ctrl+C to a whole pipeline (SIGINT to its
# process group, the writer included). The writer says a line, then never ends.
now_ms() { date +%s%3N; }
signal_while_reading() {  # signal target(zarn|pipeline) expected-rc
  local signal=$1 target=$2 want=$3 pid holder="" rc sent_at took
  local run_zarn_here='cd "$0" && exec env -u ZARN_E2E_UNSET_KEY HOME="$0/home" "$1" -p "@alice sum" >"$0/out" 2>"$0/err"'
  # Job control gives each job a process group of its own and leaves SIGINT to its members.
  set -m
  if [ "$target" = zarn ]; then
    mkfifo "$dir/fifo"
    (printf 'the first line\n'; exec sleep 60) >"$dir/fifo" &
    holder=$!
    sh -c "$run_zarn_here" "$dir" "$zarn" <"$dir/fifo" &
  else
    (printf 'the first line\n'; exec sleep 60) | sh -c "$run_zarn_here" "$dir" "$zarn" &
  fi
  pid=$!
  set +m
  sleep 1
  sent_at=$(now_ms)
  if [ "$target" = zarn ]; then
    kill -s "$signal" "$pid"
  else
    kill -s "$signal" -- "-$(ps -o pgid= -p "$pid" | tr -d ' ')"
  fi
  while kill -0 "$pid" 2>/dev/null && [ $(($(now_ms) - sent_at)) -lt 10000 ]; do sleep 0.02; done
  took=$(($(now_ms) - sent_at))
  [ "$took" -le 2000 ] || fail "zarn took $took ms to go after SIG$signal"
  kill -s KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rc=$?
  [ -z "$holder" ] || { kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; }
  [ "$rc" = "$want" ] || fail "exit code $rc, expected $want; stderr: $(cat "$dir/err")"
  [ -z "$(ls "$dir/rec")" ] || fail "a request reached the provider: $(ls "$dir/rec")"
  expect_no_session
  expect_stdout ''
}
start_case term_while_reading "$hello" && signal_while_reading TERM zarn 143
start_case int_while_reading "$hello" && signal_while_reading INT zarn 130
start_case ctrl_c_to_the_pipeline "$hello" && signal_while_reading INT pipeline 130

# An error in the settings quotes a window of its line, however long the line: 2 MB of a bad
# array, 5 MB of an unterminated string.
for bad in array string; do
  start_case "huge_bad_line_$bad" "$hello" && {
    "$python" - "$dir/.zarn/settings.toml" "$bad" <<'EOF2'
import sys
path, bad = sys.argv[1:]
line = "oops = [" + "1, " * 700000 + "?]" if bad == "array" else 'oops = "' + "s" * (5 << 20)
with open(path, "a") as f:
    f.write(line + "\n")
EOF2
    run_zarn -p '@alice hi'
    expect_rc 2
    size=$(wc -c <"$dir/err")
    [ "$size" -le 20480 ] || fail "the message has $size bytes"
    head -n1 "$dir/err" | grep -qE '^Error: .*settings\.toml.*TOML parse error at line [0-9]+, column [0-9]+$' ||
      fail "no clear first line: $(head -c 300 "$dir/err")"
    grep -q '…' "$dir/err" || fail "the quoted line is not marked as cut: $(head -c 600 "$dir/err")"
    [ ! -e "$dir/rec/001.json" ] || fail "a request reached the provider"
  }
done

# Under a file size limit, an answer that cannot all be written to its file is a failed write:
# said once, exit code 1, not death by SIGXFSZ. The session cannot be saved either, and says so.
long_answer=$("$python" -c 'import json; print(json.dumps({"answers": [{"text": ["x" * 200000]}]}))')
start_case file_size_limit "$long_answer" && {
  (cd "$dir" && ulimit -f 1 && exec env HOME="$dir/home" timeout 60 "$zarn" -p '@alice write a lot' \
    </dev/null >"$dir/out" 2>"$dir/err")
  rc=$?
  [ "$rc" = 1 ] || fail "exit code $rc (128 + a signal's number when killed), expected 1; stderr: $(cat "$dir/err")"
  grep -qxF 'Error: failed to write to standard output: File too large (os error 27)' "$dir/err" ||
    fail "no failed write reported: $(cat "$dir/err")"
  [ "$(grep -c 'failed to write to standard output' "$dir/err")" = 1 ] || fail "the failed write was said more than once"
}

finish prompt-mode
