#!/usr/bin/env bash
# An MCP server that misbehaves (the scripted one, on stdio unless HTTP is named), in prompt
# mode: answers that cannot be read (a line that never ends, one over the size limit, one nested
# too deep, one that is not JSON) fail their call at once with a clear error and bounded memory;
# a large result, and a failure carrying a large text (over stdio and over HTTP), reach the model
# and the session file cut, with a note; the providers' key variables stay out of a server's
# environment unless its env table names them; a server to confirm is asked about under
# auto-edit too.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"

server() {  # name [trust] [env table]
  cat <<EOF2
[[mcp_servers]]
name = "$1"
command = "$python"
args = ["$support/mcp_scripted_server.py", "faults"]
trust = "${2:-auto}"
${3:+env = $3}
EOF2
}

call_script() {  # tool [arguments]
  printf '{"answers": [{"tool_use": {"name": "mcp__s_%s", "input": %s}}, {"text": "done"}]}' "$1" "${2:-{\}}"
}

# The text of the one tool result the model got back, into $dir/result.
tool_result() {
  check_py '
import json, sys
second = json.load(open(sys.argv[1] + "/rec/002.json"))["body"]
results = [b for m in second["messages"] if isinstance(m["content"], list) for b in m["content"]
           if b.get("type") == "tool_result"]
assert len(results) == 1, second["messages"]
content = results[0]["content"]
text = content if isinstance(content, str) else "".join(c.get("text", "") for c in content)
open(sys.argv[1] + "/result", "w").write(text)
'
}

# Each unreadable answer fails its call with the reason, long before the call's own limit, while
# zarn's memory stays far below what the answer would take whole.
unreadable_case() {  # tool expected-reason
  start_case "$1" "$(call_script "$1")" "$(server s)" && {
    local started=$SECONDS
    (cd "$dir" && env -u ZARN_E2E_UNSET_KEY HOME="$dir/home" timeout 60 /usr/bin/time -f '%M' -o "$dir/peak_kb" \
      "$zarn" -p '@alice go' --approval-mode full-auto </dev/null >"$dir/out" 2>"$dir/err")
    echo $? >"$dir/rc"
    expect_rc 0
    [ $((SECONDS - started)) -lt 30 ] || fail "the call took $((SECONDS - started)) s"
    tool_result
    grep -qF "call_tool '$1' failed: $2" "$dir/result" || fail "tool result: $(head -c 300 "$dir/result")"
    local peak
    peak=$(tail -n1 "$dir/peak_kb")
    [ "${peak:-0}" -lt $((400 * 1024)) ] || fail "zarn grew to $peak KiB"
  }
}

unreadable_case endless "the server's message is larger than 16 MiB"
unreadable_case huge_line "the server's message is larger than 16 MiB"
unreadable_case deep "the server's answer could not be read: "
unreadable_case broken "the server's answer could not be read: "

start_case big "$(call_script big '{"size_mb": 12}')" "$(server s)" && {
  run_zarn -p '@alice go' --approval-mode full-auto
  expect_rc 0
  tool_result
  check_py '
import sys
text = open(sys.argv[1] + "/result").read()
left = 12 * 1024 * 1024 - 102400
assert text == "y" * 102400 + "\n\n[output truncated at 100KB: %d more bytes left out]" % left, text[-120:]
'
  check_py '
import glob, sys, tomllib
[path] = glob.glob(sys.argv[1] + "/.zarn/sessions/*.toml")
messages = tomllib.load(open(path, "rb"))["messages"]
tool = [m["content"] for m in messages if m["role"] == "tool"]
assert len(tool) == 1 and len(tool[0]) < 110 * 1024, [len(t) for t in tool]
'
}

# A server that logs to its stdout as fast as the pipe takes it. Logging before it ever answers, for
# 20 s: zarn stays small, gives up on it when the handshake's 10 s are out, with its last lines in
# the warning, and answers. Logging while it serves: its tool is still called.
chatty_server() {  # mode seconds
  printf '[[mcp_servers]]\nname = "c"\ncommand = "%s"\nargs = ["%s", "%s", "%s"]\ntrust = "auto"\n' \
    "$python" "$support/mcp_chatty_server.py" "$1" "$2"
}
run_zarn_watched() {  # args: zarn in the background, its peak RSS into peak_kb, the warning's time into warned_ms
  # The address-space limit keeps a regression from taking the machine's memory.
  (cd "$dir" && ulimit -v 4000000 && env -u ZARN_E2E_UNSET_KEY HOME="$dir/home" timeout 60 \
    /usr/bin/time -f '%M' -o "$dir/peak_kb" "$zarn" "$@" </dev/null >"$dir/out" 2>"$dir/err"; echo $? >"$dir/rc") &
  local watched=$! started=${EPOCHREALTIME/./} running=1
  while [ "$running" = 1 ]; do
    kill -0 "$watched" 2>/dev/null || running=0
    if [ ! -s "$dir/warned_ms" ] && grep -qF 'Warning: MCP' "$dir/err" 2>/dev/null; then
      echo $(((${EPOCHREALTIME/./} - started) / 1000)) >"$dir/warned_ms"
    fi
    sleep 0.1
  done
  wait "$watched"
}
expect_small() {
  local peak
  peak=$(tail -n1 "$dir/peak_kb")
  [ "${peak:-0}" -lt $((200 * 1024)) ] || fail "zarn grew to $peak KiB"
}

start_case chatty_first '{"answers": [{"text": "answered anyway"}]}' "$(chatty_server first 20)" && {
  run_zarn_watched -p '@alice hello'
  expect_rc 0
  expect_small
  grep -qF "answered anyway" "$dir/out" || fail "no answer: $(cat "$dir/out")"
  grep -qF "Warning: MCP 'c': MCP server '$python' did not respond within 10 seconds. Check that the command is correct and the server starts quickly. It wrote " "$dir/err" ||
    fail "stderr: $(head -c 600 "$dir/err")"
  grep -qF ' lines to stdout that are not MCP messages; the last: "2025-01-01T00:00:00Z INFO worker ' "$dir/err" ||
    fail "the warning does not show the server's last lines: $(head -c 600 "$dir/err")"
  warned=$(cat "$dir/warned_ms" 2>/dev/null)
  [ -n "$warned" ] && [ "$warned" -lt 15000 ] || fail "the warning came after ${warned:-never} ms"
}

start_case chatty_along "$(printf '{"answers": [{"tool_use": {"name": "mcp__c_echo", "input": {"text": "%s"}}}, {"text": "done"}]}' \
  "through the noise")" "$(chatty_server along 20)" && {
  run_zarn_watched -p '@alice go' --approval-mode full-auto
  expect_rc 0
  expect_small
  tool_result
  [ "$(cat "$dir/result")" = "through the noise" ] || fail "tool result: $(head -c 300 "$dir/result")"
}

# A server whose structured log goes to stdout, a JSON line carrying the request's id before each
# answer: the handshake and the call still take the answers.
start_case chatty_json '{"answers": [{"tool_use": {"name": "mcp__c_echo", "input": {"text": "past the log"}}}, {"text": "done"}]}' \
  "$(chatty_server json 0)" && {
  run_zarn -p '@alice go' --approval-mode full-auto
  expect_rc 0
  grep -qF 'Warning: MCP' "$dir/err" && fail "stderr: $(head -c 600 "$dir/err")"
  tool_result
  [ "$(cat "$dir/result")" = "past the log" ] || fail "tool result: $(head -c 300 "$dir/result")"
}

# The scripted server over Streamable HTTP in the case, its table added to the settings.
http_server() {
  "$python" "$support/mcp_scripted_server.py" http "$dir/mcp.port" &
  server_pids+=($!)
  for _ in $(seq 600); do
    [ -s "$dir/mcp.port" ] && break
    sleep 0.05
  done
  [ -s "$dir/mcp.port" ] || { fail "the HTTP MCP server did not start"; return 1; }
  printf '\n[[mcp_servers]]\nname = "s"\nurl = "http://127.0.0.1:%s/mcp"\ntrust = "auto"\n' \
    "$(head -n1 "$dir/mcp.port")" >>"$dir/.zarn/settings.toml"
}

# A failure carrying 15 MiB of the server's text reaches the model, and the session file, cut
# as a large result is, with the same note.
cut_failure_case() {  # transport tool expected-start
  local settings=""
  [ "$1" = stdio ] && settings=$(server s)
  start_case "$1_$2" "$(call_script "$2")" "$settings" && {
    if [ "$1" = http ]; then http_server || return; fi
    run_zarn -p '@alice go' --approval-mode full-auto
    expect_rc 0
    tool_result
    printf '%s' "$3" >"$dir/expected_start"
    check_py '
import glob, re, sys, tomllib
case = sys.argv[1]
start = open(case + "/expected_start").read()
note = re.compile(r"\n\n\[output truncated at 100KB: (\d+) more bytes left out\]\Z")
def check(where, text):
    assert text.startswith(start), (where, text[:200])
    found = note.search(text)
    assert found, (where, len(text), text[-120:])
    assert len(text[:found.start()].encode()) == 102400, (where, found.start())
    assert int(found.group(1)) > 15 * 1024 * 1024 - 102400, (where, found.group(1))
check("the next request", open(case + "/result").read())
[path] = glob.glob(case + "/.zarn/sessions/*.toml")
tool = [m["content"] for m in tomllib.load(open(path, "rb"))["messages"] if m["role"] == "tool"]
assert len(tool) == 1, len(tool)
check("the session file", tool[0])
'
  }
}

cut_failure_case stdio broken_huge \
  "tool execution failed: call_tool 'broken_huge' failed: the server's answer could not be read: invalid JSON at byte "
cut_failure_case http broken_huge \
  "tool execution failed: call_tool 'broken_huge' failed: invalid JSON in the answer: invalid JSON at byte "
for transport in stdio http; do
  cut_failure_case "$transport" huge_error "tool execution failed: call_tool 'huge_error' failed: JSON-RPC error -32000: eeee"
done

# The key variable of a provider reaches neither server; the one whose env table names it gets
# it, and a variable named there is set.
start_case env '{"answers": [{"tool_use": [{"name": "mcp__s_env", "input": {}}, {"name": "mcp__t_env", "input": {}}]},
  {"text": "done"}]}' "[providers.keyed]
type = \"anthropic\"
api_key_env = \"ZARN_E2E_KEY\"

$(server s auto '{ ZARN_E2E_NAMED = "here" }')
$(server t auto '{ ZARN_E2E_KEY = "$ZARN_E2E_KEY" }')" && {
  (cd "$dir" && env ZARN_E2E_KEY=sk-secret-e2e HOME="$dir/home" timeout 60 "$zarn" -p '@alice go' \
    --approval-mode full-auto </dev/null >"$dir/out" 2>"$dir/err")
  echo $? >"$dir/rc"
  expect_rc 0
  check_py '
import json, sys
second = json.load(open(sys.argv[1] + "/rec/002.json"))["body"]
results = [b for m in second["messages"] if isinstance(m["content"], list) for b in m["content"]
           if b.get("type") == "tool_result"]
texts = [r["content"] if isinstance(r["content"], str) else "".join(c.get("text", "") for c in r["content"])
         for r in results]
first, second = (json.loads(t) for t in texts)
assert "ZARN_E2E_KEY" not in first, sorted(first)
assert first.get("ZARN_E2E_NAMED") == "here", sorted(first)
assert second.get("ZARN_E2E_KEY") == "sk-secret-e2e", sorted(second)
'
}

# Under auto-edit a server to confirm is asked about; prompt mode cannot ask, so the call is
# refused and the server writes nothing.
start_case confirm "$(call_script write '{"path": "made.txt"}')" "$(server s confirm)" && {
  run_zarn -p '@alice go' --approval-mode auto-edit
  expect_rc 0
  [ ! -e "$dir/made.txt" ] || fail "the server wrote made.txt unasked"
  grep -qF "Tool 'mcp__s_write' requires approval but prompt mode is non-interactive." "$dir/err" ||
    fail "stderr: $(cat "$dir/err")"
}
# The same server under full-auto runs (so the refusal above means something).
start_case confirm_full_auto "$(call_script write '{"path": "made.txt"}')" "$(server s confirm)" && {
  run_zarn -p '@alice go' --approval-mode full-auto
  expect_rc 0
  [ -e "$dir/made.txt" ] || fail "the server did not write made.txt under full-auto; stderr: $(cat "$dir/err")"
}

finish "mcp faults"
