#!/usr/bin/env bash
# Provider keys end to end: a key the server echoes is masked wherever zarn shows or keeps the
# text, and the shell tool's commands do not see the variables keys are read from.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"

# start_case's provider "fake" sends this key.
key=sk-test-key

# The key in every spelling a server might echo it in is checked by the unit tests; here the
# plain one must not reach standard error, the session file or the log.
start_case stream_error_echoing_the_key \
  '{"answers": [{"text": "Let me", "stream_error": {"type": "authentication_error", "message": "key sk-test-key was revoked"}}]}' && {
  run_zarn -p '@alice hi' --verbose
  expect_rc 1
  grep -qF '[redacted]' "$dir/err" || fail "no [redacted] on stderr: $(cat "$dir/err")"
  grep -qF 'key [redacted] was revoked' "$dir/err" || fail "the error text is not shown: $(cat "$dir/err")"
  [ -n "$(sessions)" ] || fail "no session file was written"
  [ -n "$(find "$dir/.zarn/logs" -type f 2>/dev/null)" ] || fail "no log file was written"
  leaks=$(grep -rlF "$key" "$dir/out" "$dir/err" "$dir/.zarn/sessions" "$dir/.zarn/logs" 2>/dev/null)
  [ -z "$leaks" ] || fail "the key shows in: $leaks"
}

# A provider whose key comes from the environment; alice uses it, and the model runs `env`.
env_key=sk-env-secret-0123456789
shell_env='{"answers": [
  {"tool_use": {"id": "toolu_env", "name": "shell", "input": {"command": "env"}}},
  {"text": "Done."}]}'

start_case shell_env_without_keys "$shell_env" && {
  use_key_from_env
  ZARN_E2E_SECRET_KEY=$env_key ZARN_E2E_VISIBLE=seen run_zarn -p '@alice show the environment' \
    --approval-mode full-auto --format json
  expect_rc 0
  check_py '
import glob, json, sys
case = sys.argv[1]
first = json.load(open(case + "/rec/001.json"))
assert first["headers"]["x-api-key"] == "'"$env_key"'", "the provider did not use the key from the environment"
second = json.load(open(case + "/rec/002.json"))["body"]["messages"]
results = [b for m in second if isinstance(m["content"], list) for b in m["content"] if b.get("type") == "tool_result"]
assert len(results) == 1 and results[0]["tool_use_id"] == "toolu_env", second
content = results[0]["content"]
text = content if isinstance(content, str) else "".join(b.get("text", "") for b in content)
assert "ZARN_E2E_VISIBLE=seen" in text, "env did not run with our environment: " + text
for secret in ("ZARN_E2E_SECRET_KEY", "ZARN_E2E_UNSET_KEY", "'"$env_key"'"):
    assert secret not in text, secret + " is in the tool result"
for path in glob.glob(case + "/.zarn/sessions/*.toml") + [case + "/out", case + "/err"]:
    assert "'"$env_key"'" not in open(path, encoding="utf-8", errors="replace").read(), "the key shows in " + path
'
}

finish secrets
