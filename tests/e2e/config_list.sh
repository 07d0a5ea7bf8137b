#!/usr/bin/env bash
# `zarn config list`, `doctor` and `help` on fixture files: exact standard output, nothing on
# standard error, exit codes. No prompt and no network is involved.
set -uo pipefail
zarn=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Nothing here may reach a registry.
export ZARN_UPDATE_REGISTRY_URL=http://127.0.0.1:9
unset ZARN_E2E_SET ZARN_E2E_EMPTY ZARN_E2E_UNSET
failures=0
fail() { echo "FAIL [$case_name]: $*" >&2; failures=$((failures + 1)); }

# new_case NAME: a fresh project ($dir) and home ($dir/home); files come from user_file/project_file.
new_case() {
  case_name=$1
  dir=$work/$1
  mkdir -p "$dir/home"
}
user_file() { mkdir -p "$dir/home/.zarn" && cat >"$dir/home/.zarn/settings.toml"; }
project_file() { mkdir -p "$dir/.zarn" && cat >"$dir/.zarn/settings.toml"; }

# run [env assignments...] -- args: zarn in the case's project.
run() {
  local assignments=()
  while [ "$1" != "--" ]; do assignments+=("$1"); shift; done
  shift
  (cd "$dir" && env HOME="$dir/home" env "${assignments[@]}" timeout 30 "$zarn" "$@" </dev/null >"$dir/out" 2>"$dir/err")
  rc=$?
}
expect() {  # code stdout [stderr]
  local out
  out=$(cat "$dir/out"; printf x)
  [ "$rc" = "$1" ] || fail "exit code $rc, expected $1; stderr: $(cat "$dir/err")"
  [ "$out" = "$2x" ] || fail "stdout differs:
--- got ---
${out%x}
--- expected ---
$2"
  local err
  err=$(cat "$dir/err"; printf x)
  [ "$err" = "${3:-}x" ] || fail "stderr was [${err%x}], expected [${3:-}]"
}

rule90=$(printf -- '-%.0s' $(seq 90))
rule76=$(printf -- '-%.0s' $(seq 76))
two_agents='[settings]
reply_order = ["alice", "bob"]
update_check = false

[[agents]]
name = "alice"
display_name = "Alice"
provider = "shared"
model = "claude-opus-4-8"
color = "blue"
enable_thinking = true

[[agents]]
name = "bob"
display_name = "Bob"
provider = "shared"
model = "gpt-5.5"
color = "green"
'

# ---- list agents

new_case list_agents
project_file <<'EOF'
[settings]
reply_order = ["alice", "ghost", "alice"]
update_check = false

[[agents]]
name = "alice"
display_name = "Alice"
provider = "anthropic"
model = "claude-opus-4-8"
color = "blue"
enable_thinking = true

[[agents]]
name = "fifteen-letters"
display_name = "Ärger"
provider = "openai"
model = "gpt-5.5"
color = "green"
enable_web_search = true
EOF
run -- config list agents
expect 0 "Name         Display      Provider     Model                    Color      Thinking  Web
$rule90
alice        Alice        anthropic    claude-opus-4-8          blue       yes       no
fifteen-letters Ärger        openai       gpt-5.5                  green      no        yes

Reply order: alice -> ghost -> alice
"
# The agent list needs no home directory.
run -u HOME -u USERPROFILE -- config list agents
[ "$rc" = 0 ] || fail "list agents without HOME: exit code $rc"

new_case list_agents_none
project_file <<<'[settings]
reply_order = ["a"]
update_check = false'
run -- config list agents
expect 0 'No agents configured. Run `zarn config init` or `zarn config add agent` to add one.
'

new_case list_agents_broken
project_file <<<'[[agents]
name = "x"'
run -- config list agents
[ "$rc" = 1 ] || fail "a broken project file: exit code $rc"
[ ! -s "$dir/out" ] || fail "a broken project file printed: $(cat "$dir/out")"
grep -q '^Error: config parse error: TOML parse error at line 1, column ' "$dir/err" || fail "stderr: $(cat "$dir/err")"

# ---- list providers (one provider per case: the reader gives no fixed order)

new_case list_providers_env
user_file <<<'[providers.claude]
type = "anthropic"
api_key_env = "ZARN_E2E_UNSET"
api_key = "also-set"'
project_file <<<'[providers.project_only]
type = "google"
api_key = "x"'
run -- config list providers
expect 0 "Name             Type         Key Method                   Base URL
$rule76
claude           Anthropic    env: ZARN_E2E_UNSET ❌        -
"
run ZARN_E2E_UNSET= -- config list providers
expect 0 "Name             Type         Key Method                   Base URL
$rule76
claude           Anthropic    env: ZARN_E2E_UNSET ✅        -
"

new_case list_providers_file
user_file <<<'[providers.local]
type = "openai"
api_key = "sk-secret"
base_url = "http://127.0.0.1:9/v1"'
run -- config list providers
expect 0 "Name             Type         Key Method                   Base URL
$rule76
local            OpenAI       config file                  http://127.0.0.1:9/v1
"
grep -q sk-secret "$dir/out" && fail "the key was printed"

new_case list_providers_none
run -- config list providers
expect 0 'No providers configured. Run `zarn config add provider` to add one.
'

new_case no_home
project_file <<<"$two_agents"
run -u HOME -u USERPROFILE -- config add provider
expect 1 "" "Error: Cannot determine home directory
"
run -u HOME -u USERPROFILE -- config list providers
expect 1 "" "Error: Cannot determine home directory
"
run -u HOME -u USERPROFILE -- config list agents
expect 0 "Name         Display      Provider     Model                    Color      Thinking  Web
$rule90
alice        Alice        shared       claude-opus-4-8          blue       yes       no
bob          Bob          shared       gpt-5.5                  green      no        no

Reply order: alice -> bob
"

# A prompt without a terminal fails before anything is written.
new_case no_terminal
user_file <<<'[providers.claude]
type = "anthropic"
api_key_env = "ZARN_E2E_UNSET"'
project_file <<<"$two_agents"
cp "$dir/.zarn/settings.toml" "$dir/before"
run -- config add agent
expect 1 "" "Error: not a terminal
"
cmp -s "$dir/before" "$dir/.zarn/settings.toml" || fail "the project file changed"

# ---- doctor

new_case doctor_nothing
run -- config doctor
expect 0 "=== Configuration Doctor ===

❌ User config: $dir/home/.zarn/settings.toml (not found)
❌ Project config: .zarn/settings.toml (not found)

No configuration files found. Run \`zarn config init\` to get started.
"
run -u HOME -u USERPROFILE -- config doctor
expect 0 "=== Configuration Doctor ===

❌ User config: cannot determine path
❌ Project config: .zarn/settings.toml (not found)

No configuration files found. Run \`zarn config init\` to get started.
"

new_case doctor_broken_project
project_file <<<'agents = ['
run -- config doctor
grep -q '^❌ Project config: .zarn/settings.toml (parse error: TOML parse error at line 1' "$dir/out" ||
  fail "no parse error line: $(cat "$dir/out")"
[ "$(tail -n 2 "$dir/out")" = "
Result: 0/2 checks passed, 2 failed, 0 warnings" ] || fail "verdict: $(tail -n 2 "$dir/out")"
[ "$rc" = 0 ] && [ ! -s "$dir/err" ] || fail "exit $rc, stderr $(cat "$dir/err")"

new_case doctor_user_unparsable
project_file <<<"$two_agents"
user_file <<<'[providers.shared'
run -- config doctor
out_head=$(head -n 3 "$dir/out")
[[ $out_head == "=== Configuration Doctor ===

❌ User config: $dir/home/.zarn/settings.toml (parse error: TOML parse error at line 1, column "* ]] ||
  fail "head: $out_head"
tail_expected="✅ Project config: .zarn/settings.toml

--- Agents ---
⚠️  alice — provider: shared (cannot verify, user config unavailable)
⚠️  bob — provider: shared (cannot verify, user config unavailable)

Result: 0/2 agents available"
[ "$(tail -n 7 "$dir/out")" = "$tail_expected" ] || fail "tail: $(tail -n 7 "$dir/out")"
[ "$rc" = 0 ] && [ ! -s "$dir/err" ] || fail "exit $rc, stderr $(cat "$dir/err")"

new_case doctor_user_missing
project_file <<<"$two_agents"
run -- config doctor
expect 0 "=== Configuration Doctor ===

❌ User config: $dir/home/.zarn/settings.toml (not found)
✅ Project config: .zarn/settings.toml

--- Agents ---
❌ alice — provider: shared (not found)
❌ bob — provider: shared (not found)

Result: 0/2 agents available, 2 providers needs configuration
"

# Start-up skips an agent whose provider has an empty api_key, or whose variable is empty; the
# doctor says so instead of passing it.
new_case doctor_empty_keys
user_file <<<'[providers.shared]
type = "anthropic"
api_key = ""
api_key_env = "ZARN_E2E_SET"

[providers.other]
type = "openai"
api_key_env = "ZARN_E2E_EMPTY"'
project_file <<<"$two_agents"
run ZARN_E2E_SET=value ZARN_E2E_EMPTY= -- config doctor
expect 0 "=== Configuration Doctor ===

✅ User config: $dir/home/.zarn/settings.toml
✅ Project config: .zarn/settings.toml

--- Providers ---
❌ other — ZARN_E2E_EMPTY is set but empty
❌ shared — api_key is empty

--- Agents ---
⚠️  alice — provider: shared (API key not set)
⚠️  bob — provider: shared (API key not set)

Result: 0/2 agents available, 2 providers needs configuration
"

new_case doctor_mixed
user_file <<<'[providers.shared]
type = "anthropic"
api_key_env = "ZARN_E2E_UNSET"

[providers.keyed]
type = "openai"
api_key = "sk-user"

[[mcp_servers]]
name = "same"
command = "definitely-not-a-command-zarn"

[[mcp_servers]]
name = "user-only"
url = "http://127.0.0.1:9/mcp"
command = "definitely-not-a-command-zarn"'
project_file <<'EOF'
[providers.shared]
type = "anthropic"
api_key = "sk-project"

[[agents]]
name = "alice"
display_name = "Alice"
provider = "shared"
model = "claude-opus-4-8"
color = "blue"

[[agents]]
name = "carol"
display_name = "Carol"
provider = "keyed"
model = "gpt-5.5"
color = "green"

[[mcp_servers]]
name = "same"
command = "sh"

[[mcp_servers]]
name = "missing"
command = "definitely-not-a-command-zarn"

[[mcp_servers]]
name = "neither"
EOF
run -- config doctor
expect 0 "=== Configuration Doctor ===

✅ User config: $dir/home/.zarn/settings.toml
✅ Project config: .zarn/settings.toml

--- Providers ---
✅ keyed — API key configured (config file)
✅ shared — API key configured (config file)

--- Agents ---
✅ alice — provider: shared ✓, model: claude-opus-4-8
✅ carol — provider: keyed ✓, model: gpt-5.5

--- MCP Servers ---
✅ user-only — url: http://127.0.0.1:9/mcp
✅ same — command: sh
⚠️  missing — command: definitely-not-a-command-zarn (not found in PATH)

Result: 2/2 agents available
"

new_case doctor_all_good
user_file <<<'[providers.p]
type = "google"
api_key_env = "ZARN_E2E_SET"'
run ZARN_E2E_SET=v -- config doctor
expect 0 "=== Configuration Doctor ===

✅ User config: $dir/home/.zarn/settings.toml
❌ Project config: .zarn/settings.toml (not found)

--- Providers ---
✅ p — ZARN_E2E_SET is set

Result: 2/3 checks passed, 1 failed, 0 warnings
"

# ---- help

new_case help
run -- config help
cp "$dir/out" "$dir/first"
project_file <<<"$two_agents"
run -- config help
cmp -s "$dir/first" "$dir/out" || fail "the manual differs between runs"
[ "$rc" = 0 ] && [ ! -s "$dir/err" ] || fail "help: exit $rc, stderr $(cat "$dir/err")"
[ "$(head -n 2 "$dir/out")" = "
=== zarn Configuration Manual ===" ] || fail "the manual opens with: $(head -n 2 "$dir/out")"
[ "$(tail -c 2 "$dir/out" | od -An -c | tr -d ' ')" = '\n\n' ] || fail "the manual does not end with an empty line"

if [ "$failures" -ne 0 ]; then
  echo "$failures config-list check(s) failed" >&2
  exit 1
fi
