#!/usr/bin/env bash
# The interactive `config` commands on the built binary in a tmux pane: keys typed into the
# prompts, the settings files compared byte for byte afterwards. Screen states are waited for by
# polling the pane.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"
export ZARN_UPDATE_REGISTRY_URL=http://127.0.0.1:9
real_zarn=$zarn

# new_case NAME ARGS...: a fresh project and home; the pane will run `zarn ARGS...` there, with
# no provider key in its environment.
new_case() {
  case_name=$1
  shift
  dir=$work/$case_name
  mkdir -p "$dir/home/.zarn" "$dir/.zarn"
  printf '#!/bin/sh\nexec env -u OPENAI_API_KEY -u ANTHROPIC_API_KEY "%s"' "$real_zarn" >"$dir/run.sh"
  printf ' "%s"' "$@" >>"$dir/run.sh"
  chmod +x "$dir/run.sh"
}
start() {
  zarn=$dir/run.sh
  open_pane
  zarn=$real_zarn
}
keys() { tmx send-keys -t "$target" "$@"; }
type_text() { tmx send-keys -t "$target" -l "$1"; }
pane_rc() { cat "$dir/pane_rc" 2>/dev/null; }
# The pane's shell has the terminal back as zarn found it: canonical input, echo and signals.
expect_cooked_with_echo() {
  tmx send-keys -t "$target" -l 'clear; stty -a; echo STTY-DONE'
  keys Enter
  if wait_line '^STTY-DONE$'; then
    local tokens
    tokens=$(screen | sed -n '/^STTY-DONE$/q;p' | tr ' ;' '\n\n')
    grep -qx icanon <<<"$tokens" && grep -qx echo <<<"$tokens" && grep -qx isig <<<"$tokens" ||
      { fail "the terminal was not restored"; show_screen; }
  fi
}
expect_pane_rc() { [ "$(pane_rc)" = "rc=$1" ] || { fail "zarn ended with $(pane_rc), expected rc=$1"; show_screen; }; }

project_text='# The team
[settings]
update_check = false
reply_order = ["claude", "bob", "carol", "bob"]

[[agents]]
name = "claude"
display_name = "Claude"
provider = "anthropic"
model = "claude-opus-4-8"
color = "blue"

# Bob reviews
[[agents]]
name = "bob"
display_name = "Bob"
provider = "anthropic"
model = "claude-sonnet-4-6"
color = "green"

[[agents]]  # the last one
name  =  "carol"
display_name = '"'"'Carol'"'"'
provider = "anthropic"
model = "claude-haiku-4-5-20251001"
color = "cyan"
'
user_text='[providers.anthropic]
type = "anthropic"
api_key_env = "ZARN_E2E_UNSET_KEY"
'

# ---- del agent: Down, Enter, y, Enter removes the second agent with its comment and its
# reply_order entries.
new_case del_agent config del agent
printf '%s' "$project_text" >"$dir/.zarn/settings.toml"
start && {
  wait_line '^\? Select agent to delete' && wait_line '^❯ claude \(anthropic/claude-opus-4-8\)'
  keys Down
  wait_line '^❯ bob \(anthropic/claude-sonnet-4-6\)'
  keys Enter
  wait_line '^\? Delete agent "bob"\? \(y/N\)'
  type_text y
  keys Enter
  wait_exit
  expect_pane_rc 0
  wait_line '^Deleted agent "bob"$'
  expect_file "$dir/.zarn/settings.toml" '# The team
[settings]
update_check = false
reply_order = ["claude", "carol"]

[[agents]]
name = "claude"
display_name = "Claude"
provider = "anthropic"
model = "claude-opus-4-8"
color = "blue"

[[agents]]  # the last one
name  =  "carol"
display_name = '"'"'Carol'"'"'
provider = "anthropic"
model = "claude-haiku-4-5-20251001"
color = "cyan"
'
}

# ---- add agent with Enter at every prompt: the presets (no key), the first free colour, the
# suggested name; the table and the reply_order entry appended, every other byte kept.
new_case add_agent config add agent
printf '%s' "$project_text" >"$dir/.zarn/settings.toml"
printf '%s' "$user_text" >"$dir/home/.zarn/settings.toml"
start && {
  wait_line '^\? Select provider' && wait_line '^❯ anthropic \(Anthropic\)'
  keys Enter
  wait_line '^\? Select model › \(type to filter\)' && wait_line '^❯ claude-fable-5$'
  keys Enter
  wait_line '^\? Agent name \(claude-2\) ›'
  keys Enter
  wait_line '^\? Display name \(Claude-2\) ›'
  keys Enter
  wait_line '^\? Select color' && wait_line '^❯ magenta$'
  keys Enter
  wait_line '^\? Enable thinking\? \(Y/n\)'
  keys Enter
  wait_line '^\? Enable web search\? \(y/N\)'
  keys Enter
  wait_exit
  expect_pane_rc 0
  wait_line '^Added agent "claude-2"$'
  expect_file "$dir/.zarn/settings.toml" "${project_text/'"claude", "bob", "carol", "bob"]'/'"claude", "bob", "carol", "bob", "claude-2"]'}
[[agents]]
name = \"claude-2\"
display_name = \"Claude-2\"
provider = \"anthropic\"
model = \"claude-fable-5\"
color = \"magenta\"
enable_thinking = true
enable_web_search = false
"
}

# ---- add agent to a project without reply_order, with a model the presets do not list: the
# presets are said to be presets, the typed model is taken, and the order keeps alice first.
alice_text='[[agents]]
name = "alice"
display_name = "Alice"
provider = "anthropic"
model = "claude-opus-4-8"
color = "blue"
'
new_case add_agent_typed_model config add agent
printf '%s' "$alice_text" >"$dir/.zarn/settings.toml"
printf '%s' "$user_text" >"$dir/home/.zarn/settings.toml"
start && {
  wait_line '^\? Select provider'
  keys Enter
  wait_line '^could not list models \(no API key\); showing presets$'
  wait_line '^\? Select model'
  type_text mock-bob
  wait_line '^  \(no match; Enter uses "mock-bob"\)$'
  keys Enter
  wait_line '^\? Agent name \(mock\) ›'
  keys Enter
  wait_line '^\? Display name \(Mock\) ›'
  keys Enter
  wait_line '^\? Select color'
  keys Enter
  wait_line '^\? Enable thinking\? \(Y/n\)'
  keys Enter
  wait_line '^\? Enable web search\? \(y/N\)'
  keys Enter
  wait_exit
  expect_pane_rc 0
  expect_file "$dir/.zarn/settings.toml" "$alice_text
[[agents]]
name = \"mock\"
display_name = \"Mock\"
provider = \"anthropic\"
model = \"mock-bob\"
color = \"green\"
enable_thinking = true
enable_web_search = false

[settings]
reply_order = [\"alice\", \"mock\"]
"
}

# ---- a project file the agent commands cannot extend is refused before the first question,
# and nothing is written: a link out of the project, and agents or settings in another form.
outside=$work/outside
mkdir -p "$outside"
for form in link_out dir_link_out inline_agents inline_settings; do
  for command in "add agent" "del agent" "init --project"; do
    new_case "refused_${form}_${command// /_}"
    printf '%s' "$user_text" >"$dir/home/.zarn/settings.toml"
    text=$alice_text
    case $form in
      link_out)
        printf '%s' "$alice_text" >"$outside/$case_name.toml"
        ln -s "$outside/$case_name.toml" "$dir/.zarn/settings.toml"
        expected="Error: .zarn/settings.toml is a link to $outside/$case_name.toml, outside the project; not editing it" ;;
      dir_link_out)
        mkdir -p "$outside/$case_name"
        printf '%s' "$alice_text" >"$outside/$case_name/settings.toml"
        rmdir "$dir/.zarn"
        ln -s "$outside/$case_name" "$dir/.zarn"
        expected="Error: .zarn/settings.toml is a link to $outside/$case_name/settings.toml, outside the project; not editing it" ;;
      inline_agents)
        text='agents = []
'
        expected="Error: config validation error: 'agents' is not an array of tables" ;;
      inline_settings)
        text='settings = { reply_order = ["alice"] }
'"$alice_text"
        expected="Error: config validation error: 'settings' is not a table" ;;
    esac
    [ -L "$dir/.zarn/settings.toml" ] || [ -L "$dir/.zarn" ] || printf '%s' "$text" >"$dir/.zarn/settings.toml"
    # `init --project` stops at a file that exists; a linked directory without one is what it
    # must refuse.
    if [ "$command" = "init --project" ]; then
      [ "$form" = dir_link_out ] || continue
      rm "$outside/$case_name/settings.toml"
    fi
    # shellcheck disable=SC2086
    got=$(cd "$dir" && HOME=$dir/home "$real_zarn" config $command 2>&1 </dev/null)
    rc=$?
    [ "$rc" = 1 ] || fail "rc $rc, expected 1"
    [ "$got" = "$expected" ] || fail "got: $got
expected: $expected"
    [ ! -e "$outside/$case_name.toml" ] || expect_file "$outside/$case_name.toml" "$alice_text"
    [ ! -e "$outside/$case_name/settings.toml" ] || expect_file "$outside/$case_name/settings.toml" "$alice_text"
    [ "${form%_out}" != "$form" ] || expect_file "$dir/.zarn/settings.toml" "$text"
  done
done

# ---- a taken name is refused and asked again; Ctrl-C at the next prompt ends with 130 and no
# file changes.
new_case add_agent_interrupted config add agent
printf '%s' "$project_text" >"$dir/.zarn/settings.toml"
printf '%s' "$user_text" >"$dir/home/.zarn/settings.toml"
start && {
  wait_line '^\? Select provider'
  keys Enter
  wait_line '^\? Select model'
  type_text sonnet
  wait_line '^❯ claude-sonnet-4-6$'
  keys Enter
  wait_line '^\? Agent name \(claude-2\) ›'
  type_text claude
  keys Enter
  wait_line '^✗ Agent name "claude" already exists$'
  wait_line '^\? Agent name \(claude-2\) › claude$'
  keys BSpace BSpace BSpace BSpace BSpace BSpace
  type_text dora
  keys Enter
  wait_line '^\? Display name \(Dora\) ›'
  keys C-c
  wait_exit
  expect_pane_rc 130
  expect_file "$dir/.zarn/settings.toml" "$project_text"
  expect_file "$dir/home/.zarn/settings.toml" "$user_text"
}

# ---- init --user with OpenAI-Compatible: the proposed name, the summary with the key status.
new_case init_user config init --user
rm -rf "$dir/home/.zarn"
start && {
  wait_line '^\? Select provider type' && wait_line '^❯ Anthropic$'
  keys Down Down Down Down
  wait_line '^❯ OpenAI-Compatible$'
  keys Enter
  wait_line '^\? Provider name \(openai-compatible\) ›'
  keys Enter
  wait_line '^\? API key storage method'
  keys Enter
  wait_line '^\? Environment variable name \(OPENAI_API_KEY\) ›'
  keys Enter
  wait_line '^\? Base URL ›'
  keys Enter
  wait_line '^✗ '
  type_text http://127.0.0.1:9/v1
  keys Enter
  wait_line '^\? Add another provider\? \(y/N\)'
  keys Enter
  wait_exit
  expect_pane_rc 0
  wait_line '^Added provider "openai-compatible" \(openai\)$'
  wait_line '^--- Providers Summary ---$'
  wait_line '^openai-compatible +openai +env: OPENAI_API_KEY ❌ +http://127\.0\.0\.1:9/v1$'
  check_py '
import sys, tomllib, os
path = os.path.join(sys.argv[1], "home/.zarn/settings.toml")
data = tomllib.load(open(path, "rb"))
assert data == {"providers": {"openai-compatible": {"type": "openai", "api_key_env": "OPENAI_API_KEY",
                "base_url": "http://127.0.0.1:9/v1"}}}, data
'
}

# ---- Ctrl-C at the first prompt of init: 130, nothing written.
new_case init_interrupted config init --user
rm -rf "$dir/home/.zarn"
start && {
  wait_line '^\? Select provider type'
  keys C-c
  wait_exit
  expect_pane_rc 130
  [ ! -e "$dir/home/.zarn/settings.toml" ] || fail "a user file was written"
  expect_cooked_with_echo
}

# ---- add agent, Ctrl-C at the first prompt: 130, both files byte for byte as they were, the
# terminal cooked with echo again. A SIGTERM there restores it the same way and ends zarn by it.
for ending in ctrl_c term; do
  new_case "add_agent_first_prompt_$ending" config add agent
  printf '%s' "$project_text" >"$dir/.zarn/settings.toml"
  printf '%s' "$user_text" >"$dir/home/.zarn/settings.toml"
  start && {
    wait_line '^\? Select provider' && wait_line '^❯ anthropic \(Anthropic\)' || continue
    if [ "$ending" = ctrl_c ]; then
      keys C-c
      wait_exit && expect_pane_rc 130
    else
      kill -s TERM "$(cat "$dir/zarn.pid")"
      wait_exit && expect_pane_rc 143
    fi
    expect_file "$dir/.zarn/settings.toml" "$project_text"
    expect_file "$dir/home/.zarn/settings.toml" "$user_text"
    expect_cooked_with_echo
  }
done

# The prompts switch the terminal only through the terminal toolkit, never on their own.
case_name=prompt_source
! grep -n termios "$here/../../src/cli/prompt.cpp" || fail "src/cli/prompt.cpp handles termios itself"

finish config-wizard
