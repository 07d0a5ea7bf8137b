#!/usr/bin/env bash
# The README's settings example, copied as a user would, works: the fenced block between the
# settings-example markers becomes a project's .zarn/settings.toml, its commented base_url line
# is pointed at the fake server, and the README's command gets the answer. The error that sends
# a new user to the README names a section that exists, and what the README lists as not built
# says so when tried.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
readme=$here/../../README.md

case_name=extract
example=$(awk '/^<!-- settings-example -->$/ { on = 1; next } /^<!-- \/settings-example -->$/ { on = 0 } on' "$readme")
first=$(head -n1 <<<"$example")
last=$(tail -n1 <<<"$example")
if [ "$first" != '```toml' ] || [ "$last" != '```' ]; then
  fail "no \`\`\`toml block between the settings-example markers of README.md"
  finish readme-example
fi
example=$(sed '1d;$d' <<<"$example")
[ "$(grep -c '^# base_url = ' <<<"$example")" = 1 ] ||
  fail "the example should show its provider's base_url once, commented out"
key_variable=$(sed -n 's/^api_key_env = "\([A-Za-z_][A-Za-z0-9_]*\)".*/\1/p' <<<"$example")
[ -n "$key_variable" ] || fail "the example should read its key from a variable (api_key_env)"
grep -q '^update_check = false' <<<"$example" || fail "the example should turn update_check off"
grep -qF "scripts/run -p '@alice hi'" "$readme" || fail "README.md does not show the command run here"
finish readme-example
key=sk-readme-example-key

# The example as written, but for where the provider is.
write_example() {
  sed "s|^# base_url = .*|base_url = \"$(server_url)\"|" <<<"$example" >"$dir/.zarn/settings.toml"
}

hello='{"answers": [{"text": ["Hel", "lo"], "usage": {"input_tokens": 12, "output_tokens": 2}}]}'

start_case example_answers "$hello" && {
  write_example
  export "$key_variable=$key"
  run_zarn -p '@alice hi'
  expect_rc 0
  expect_stdout '[alice]
Hello
'
  expect_stderr ''
  KEY=$key check_py '
import json, os, sys
request = json.load(open(sys.argv[1] + "/rec/001.json"))
assert request["path"] == "/v1/messages", request["path"]
assert request["headers"]["x-api-key"] == os.environ["KEY"], request["headers"]
'
}

# What the README says happens without the variable.
start_case example_without_key "$hello" && {
  write_example
  (unset "$key_variable"; run_zarn -p '@alice hi')
  expect_rc 2
  grep -qF "env var '$key_variable' not set or empty" "$dir/err" || fail "stderr: $(cat "$dir/err")"
  [ ! -e "$dir/rec/001.json" ] || fail "a request reached the provider"
}

# The first error a new user meets names the command that sets a project up, which works where
# only the binary was installed, and the manual; the command is in the README too.
start_case no_settings "$hello" && {
  rm "$dir/.zarn/settings.toml"
  run_zarn -p '@alice hi'
  expect_rc 2
  grep -qF 'Run `zarn config init`' "$dir/err" || fail "the error does not name zarn config init: $(cat "$dir/err")"
  grep -qF 'zarn config init' "$readme" || fail "README.md does not mention zarn config init"
  [ ! -e "$dir/.zarn/logs" ] || fail "refusing to start left .zarn/logs behind"
}

# The README's list of what is not built yet, checked against the binary; the terminal session
# needs a terminal, which standard input is not here.
start_case terminal_session "$hello" && {
  write_example
  run_zarn
  expect_rc 1
  expect_stderr 'Error: cannot enter raw mode: Inappropriate ioctl for device (os error 25)
'
}

finish readme-example
