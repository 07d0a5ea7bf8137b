#!/usr/bin/env bash
# The update check at start-up, against a loopback registry stand-in: its notice is the last
# warning of prompt mode, and the registry is asked at most once a day.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"

hello='{"answers": [{"text": "Hi", "usage": {"input_tokens": 1, "output_tokens": 1}}, {"text": "Hi", "usage": {"input_tokens": 1, "output_tokens": 1}}]}'
notice='Warning: New version v0.12.0 available (current: v0.11.13). Run: npm update -g @plixworks/zarn'
registry_requests() { find "$dir/registry" -name '*.json' | wc -l; }

# A deprecated key gives a configuration warning; the notice comes after it, last.
expect_warnings() {
  local err
  err=$(cat "$dir/err")
  [ "$(grep -c '^Warning: ' <<<"$err")" = 2 ] || fail "expected two warning lines: [$err]"
  [[ $(head -n 1 <<<"$err") == "Warning: "*"'shell_allow_commands'"* ]] || fail "the first line is not the configuration warning: [$err]"
  [ "$(tail -n 1 <<<"$err")" = "$notice" ] || fail "the last line is not the notice: [$err]"
}
start_case newer "$hello" '[settings]
shell_allow_commands = ["ls"]' && {
  launch_fake registry registry '{"answers": [{"body": {"name": "@plixworks/zarn", "version": "0.12.0"}}]}'
  export ZARN_UPDATE_REGISTRY_URL=$(server_url registry)
  run_zarn -p '@alice hi'
  expect_rc 0
  expect_stdout '[alice]
Hi
'
  expect_warnings
  [ "$(registry_requests)" = 1 ] || fail "expected one registry request, got $(registry_requests)"
  grep -qx 'latest_version = "0.12.0"' "$dir/home/.zarn/version_check.toml" || fail "cache: $(cat "$dir/home/.zarn/version_check.toml")"
  # Within the day the cache answers.
  run_zarn -p '@alice hi'
  expect_rc 0
  expect_warnings
  [ "$(registry_requests)" = 1 ] || fail "the second start asked the registry again"
}

start_case registry_down "$hello" && {
  launch_fake registry registry '{"answers": [{"status": 500, "body": "down"}]}'
  export ZARN_UPDATE_REGISTRY_URL=$(server_url registry)
  run_zarn -p '@alice hi'
  expect_rc 0
  expect_stderr ''
  grep -qx 'latest_version = "0.11.13"' "$dir/home/.zarn/version_check.toml" || fail "cache: $(cat "$dir/home/.zarn/version_check.toml")"
  run_zarn -p '@alice hi'
  [ "$(registry_requests)" = 1 ] || fail "the second start asked the registry again"
}

start_case switched_off "$hello" '[settings]
update_check = false' && {
  launch_fake registry registry '{"answers": [{"body": {"version": "0.12.0"}}]}'
  export ZARN_UPDATE_REGISTRY_URL=$(server_url registry)
  run_zarn -p '@alice hi'
  expect_rc 0
  expect_stderr ''
  [ "$(registry_requests)" = 0 ] || fail "the registry was asked"
  [ ! -e "$dir/home/.zarn" ] || fail "the home directory was written: $(ls -A "$dir/home/.zarn")"
}

finish "update check"
