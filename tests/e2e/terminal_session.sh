#!/usr/bin/env bash
# The full-screen session end to end: the built zarn runs in a 100x30 tmux pane on a private
# tmux server and is driven by keystrokes, against the loopback fake Anthropic server. Screen
# states are waited for by polling the pane; every failure prints what the pane showed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"

# shellcheck source=tmux.bash
source "$here/tmux.bash"

# zarn holds the terminal raw while it runs, so the checks after it ends mean something.
expect_raw_while_running() {
  local settings
  settings=$(stty -a -F "$(pane_value '#{pane_tty}')" 2>&1)
  local tokens
  tokens=$(tr ' ;' '\n\n' <<<"$settings")
  grep -qx -- -icanon <<<"$tokens" && grep -qx -- -echo <<<"$tokens" ||
    fail "the terminal is not raw while zarn runs: $settings"
}

# The terminal as zarn found it, with the pane's shell in charge again.
expect_terminal_restored() {
  [ "$(pane_value '#{cursor_flag}')" = 1 ] || fail "the cursor is hidden after zarn ended"
  local upper lower
  upper=$(pane_value '#{scroll_region_upper}')
  lower=$(pane_value '#{scroll_region_lower}')
  [ "$upper $lower" = "0 $((rows - 1))" ] || fail "scroll region is $upper..$lower, expected the whole pane"

  tmx send-keys -t "$target" -l 'clear; stty -a; echo STTY-DONE'
  sleep 0.2; tmx send-keys -t "$target" Enter
  if wait_line '^STTY-DONE$'; then
    local tokens
    tokens=$(screen | sed -n '/^STTY-DONE$/q;p' | tr ' ;' '\n\n')
    grep -qx icanon <<<"$tokens" && ! grep -qx -- -icanon <<<"$tokens" ||
      { fail "canonical input is off after zarn ended"; show_screen; }
    grep -qx echo <<<"$tokens" && ! grep -qx -- -echo <<<"$tokens" ||
      { fail "echo is off after zarn ended"; show_screen; }
  else
    # The shell never saw the line end: most likely the terminal was left raw.
    fail "the shell did not run the typed command; the terminal: $(stty -a -F "$(pane_value '#{pane_tty}')" 2>&1)"
    return
  fi

  # A paste into `cat -v` shows the start marker only if bracketed paste is still on.
  tmx send-keys -t "$target" -l 'clear; cat -v'
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_until '[ "$(pane_value "#{pane_current_command}")" = cat ]' "cat to run in the pane" || return
  tmx set-buffer -b zarn-e2e 'pasted-text'
  tmx paste-buffer -p -d -b zarn-e2e -t "$target"
  tmx send-keys -t "$target" Enter C-d
  tmx send-keys -t "$target" -l 'echo PASTE-DONE'
  sleep 0.2; tmx send-keys -t "$target" Enter
  if wait_line '^PASTE-DONE$'; then
    if screen | grep -qF '^[[200~'; then
      fail "bracketed paste is still on after zarn ended"; show_screen
    elif ! screen | grep -qx 'pasted-text'; then
      fail "the paste did not reach cat"; show_screen
    fi
  fi
}

# An answer arriving in pieces, one cut inside a word, then 50 lines in pieces cut mid-line. The
# first takes three seconds, so that the working line stays long enough for a loaded machine's
# polls to see it.
long_text=$(for i in $(seq -w 1 50); do echo "line $i"; done)
script=$("$python" - "$long_text" <<'EOF'
import json, sys
text = sys.argv[1] + "\n"
pieces = [text[i:i + 67] for i in range(0, len(text), 67)]
print(json.dumps({"answers": [
    {"text": ["Hello ", "there, hu", "man."], "delay": 1.0, "usage": {"input_tokens": 5, "output_tokens": 3}},
    {"text": pieces, "delay": 0.05},
]}))
EOF
)

start_case chat "$script" && open_pane && {
  # The banner box, then the input box under it.
  if wait_line "$input_re" && wait_line 'Type /help for commands'; then
    shown=$(screen)
    title=$(grep -E "Zarn CLI \(v${version//./\\.}\) — [0-9a-f]{8}([^0-9a-f]|$)" <<<"$shown")
    [ -n "$title" ] || { fail "no title row with version $version and a session id"; show_screen; }
    session_id=$(grep -oE '— [0-9a-f]{8}' <<<"$title" | cut -c5-)
    top=$(line_of '^╭─+╮$')
    bottom=$(line_of '^╰─+╯$')
    if [ -z "$top" ] || [ -z "$bottom" ] || [ $((bottom - top)) -ne 4 ]; then
      fail "no banner box of three rows"; show_screen
    else
      box=$(sed -n "$((top + 1)),$((bottom - 1))p" <<<"$shown")
      grep -qE '^│.*│$' <<<"$box" && [ "$(grep -cvE '^│.*│$' <<<"$box")" = 0 ] ||
        { fail "banner rows are not framed"; show_screen; }
      grep -qF 'Zarn CLI (v' <<<"$box" || fail "the title is outside the box"
      grep -qF '[alice] Alice' <<<"$box" || { fail "the box does not list [alice] Alice"; show_screen; }
      grep -qF 'Type /help for commands' <<<"$box" || fail "the help hint is outside the box"
    fi
    input=$(line_of "$input_re")
    above=$(sed -n "$((input - 1))p" <<<"$shown")
    below=$(sed -n "$((input + 1))p" <<<"$shown")
    rule=$(printf '─%.0s' $(seq "$cols"))
    [ "$above" = "$rule" ] && [ "$below" = "$rule" ] ||
      { fail "the input line is not between two full-width rules"; show_screen; }
    [ -n "$bottom" ] && [ "$input" -gt "$bottom" ] || fail "the input box is not below the banner"
    expect_raw_while_running
  fi

  # A message to alice and her answer arriving piece by piece under her name.
  tmx send-keys -t "$target" -l '@alice hi'
  wait_line '^› @alice hi$'
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line '^> ● @alice hi$'
  wait_line '[●◦] Alice Working'
  wait_line '^  Hello there, human\.$'
  wait_gone '[●◦] Alice Working'
  shown=$(screen)
  sent=$(line_of '^> ● @alice hi$')
  header=$(line_of '^\[alice\] Alice:')
  answer=$(line_of '^  Hello there, human\.$')
  input=$(line_of "$input_re")
  [ -n "$sent" ] && [ -n "$header" ] && [ -n "$answer" ] && [ -n "$input" ] &&
    [ "$sent" -lt "$header" ] && [ "$header" -lt "$answer" ] && [ "$answer" -lt "$input" ] ||
    { fail "the message, the agent's name, the answer and the input box are not in this order"; show_screen; }
  grep -q '^› *$' <<<"$shown" || { fail "the input line was not cleared after sending"; show_screen; }

  # A long answer scrolls into the history: each line once, in order, above the input box.
  tmx send-keys -t "$target" -l '@alice more'
  wait_line '^› @alice more$'
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line '^  line 50$'
  wait_gone '[●◦] Alice Working'
  all=$(screen -S -200)
  got=$(grep -E '^  line [0-9]+$' <<<"$all" | sed 's/^  //')
  [ "$got" = "$long_text" ] || { fail "the long answer is not shown once per line in order:
$got"; show_screen; }
  last=$(grep -nE '^  line 50$' <<<"$all" | tail -n1 | cut -d: -f1)
  input=$(grep -nE "$input_re" <<<"$all" | tail -n1 | cut -d: -f1)
  [ -n "$last" ] && [ -n "$input" ] && [ "$last" -lt "$input" ] ||
    { fail "the long answer is not above the input box"; show_screen; }

  # Ctrl+C once shows its notice in place of the footer, and the notice goes by itself.
  tmx send-keys -t "$target" C-c
  if wait_line '^  Press Ctrl\+C again to quit$'; then
    sleep 2
    shown=$(screen)
    grep -q 'Press Ctrl+C again to quit' <<<"$shown" && { fail "the Ctrl+C notice is still shown 2 s later"; show_screen; }
    grep -qE '^  (suggest|auto-edit|full-auto) · ' <<<"$shown" || { fail "the footer did not come back"; show_screen; }
  fi

  # Ctrl+C twice ends the session normally and leaves the conversation saved.
  tmx send-keys -t "$target" C-c C-c
  if wait_exit; then
    [ "$(cat "$dir/pane_rc")" = rc=0 ] || { fail "zarn ended with $(cat "$dir/pane_rc") after Ctrl+C twice"; show_screen; }
    check_py "
import sys, tomllib
path = sys.argv[1] + '/.zarn/sessions/${session_id:-none}.toml'
with open(path, 'rb') as f:
    s = tomllib.load(f)
m = s['messages']
users = [x['content'] for x in m if x['role'] == 'user']
answers = [x['content'] for x in m if x['role'] == 'assistant']
assert '@alice hi' in users, m
assert 'Hello there, human.' in answers, m
assert any('line 01' in a and 'line 50' in a for a in answers), m
"
    expect_terminal_restored
  fi
}

# Killed by a signal, zarn still hands the terminal back as it found it and dies by that signal.
for signal in TERM HUP SEGV; do
  start_case "signal_$signal" '{"answers": []}' && open_pane && {
    wait_line "$input_re" && wait_line 'Type /help for commands' || continue
    expect_raw_while_running
    kill -s "$signal" "$(cat "$dir/zarn.pid")"
    if wait_exit; then
      want=rc=$((128 + $(kill -l "$signal")))
      [ "$(cat "$dir/pane_rc")" = "$want" ] || fail "zarn ended with $(cat "$dir/pane_rc"), expected $want"
      expect_terminal_restored
    fi
  }
done

# A server that cannot start is a warning line after the banner; the session goes on.
start_case mcp_warning '{"answers": []}' '[[mcp_servers]]
name = "bad"
command = "zarn-no-such-server"' && open_pane && {
  wait_line "^⚠ MCP 'bad': failed to spawn MCP server 'zarn-no-such-server'"
  banner=$(line_of 'Type /help for commands')
  warning=$(line_of "^⚠ MCP 'bad'")
  [ -n "$banner" ] && [ "$warning" -gt "$banner" ] || { fail "the MCP warning is not below the banner"; show_screen; }
  wait_line "$input_re"
  tmx send-keys -t "$target" C-c C-c
  wait_exit
  [ "$(cat "$dir/pane_rc")" = rc=0 ] || fail "exit: $(cat "$dir/pane_rc")"
}

# Without a terminal on standard input there is no session to hold.
start_case no_terminal '{"answers": []}' && {
  run_zarn
  expect_rc 1
  grep -q '^Error: ' "$dir/err" || fail "no error line on stderr: $(cat "$dir/err")"
}

finish "terminal session"
