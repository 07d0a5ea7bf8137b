#!/usr/bin/env bash
# Custom commands in the full-screen session: the project's .zarn/commands files are listed by
# /help after the built-ins, and typing or picking one sends its body with the arguments put in
# and the file's own shell markers replaced by their output, against the fake Anthropic server.
# A slow shell step is named on the status line and Esc ends it; long output is cut with a note;
# commands picked while the agent works wait in the pending list.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

write_commands() {
  mkdir -p "$dir/.zarn/commands/review"
  cat >"$dir/.zarn/commands/greet.md" <<'MD'
---
description: Greet people by name
argument-hint: <names>
---
Greet $1 (all: $ARGUMENTS) from !`echo shell-$((6*7))`
MD
  printf 'A command that a built-in hides\n' >"$dir/.zarn/commands/clear.md"
  printf 'Review the pull request $1\n' >"$dir/.zarn/commands/review/pr.md"
}

# The last message of the recorded request NNN, as the agent was given it.
sent_message() {
  "$python" -c '
import json, sys
messages = json.load(open(sys.argv[1]))["body"]["messages"]
content = messages[-1]["content"]
print(content if isinstance(content, str) else "".join(b.get("text", "") for b in content))
' "$dir/rec/$1.json"
}
expect_sent() {  # request-number expected-text
  local got
  got=$(sent_message "$1" 2>&1)
  [ "$got" = "$2" ] || fail "request $1 carried: $got
expected: $2"
}

expected_help='Available commands:
  /clear      Clear the screen (/new)
  /resume     Resume a previous session
  /agents     List agents and token usage
  /compact    Compact session context
  /dream      Consolidate memory (/dream <scope> @<agent>)
  /mcp        List MCP servers and tools
  /skills     List available skills
  /tools      List available tools per agent
  /stats      Show process stats (memory, threads)
  /help       Show available commands
  /rewind     Rewind to a previous message
  /exit       Exit the program (/quit)
Custom commands:
  /greet      Greet people by name
  /review:pr  review:pr
Keys:
  Alt+Enter   Line break in every terminal, as Ctrl+J
  Shift+Enter Line break where the terminal tells it from Enter, else it sends'

answers='{"answers": [{"text": "Hello Bob."}, {"text": "Hello Eve."}, {"text": "Hello all."}]}'
start_case custom "$answers" && write_commands && open_pane && {
  wait_line "$input_re" || exit 1
  send_message /help
  if wait_line '^  Shift\+Enter Line break '; then
    help=$(screen -S -200 | sed -n '/^Available commands:$/,/^$/p' | sed '$d')
    [ "$help" = "$expected_help" ] || { fail "/help lists:
$help"; show_screen; }
  fi

  send_message '/greet Bob Carol'
  wait_line '^  Hello Bob\.$' && expect_sent 001 '[user] Greet Bob (all: Bob Carol) from shell-42'
  wait_gone '[●◦] Alice Working'

  # A marker typed as an argument is text for the agents, never a command.
  send_message '/greet Eve !`touch pwned`'
  wait_line '^  Hello Eve\.$' && expect_sent 002 '[user] Greet Eve (all: Eve !`touch pwned`) from shell-42'
  [ ! -e "$dir/pwned" ] || fail "the argument's marker ran: pwned exists"
  wait_gone '[●◦] Alice Working'

  # Picked from the popup, the command runs with no arguments.
  tmx send-keys -t "$target" -l /gre
  wait_line '^▸ /greet +Greet people by name$' && sleep 0.2 && tmx send-keys -t "$target" Enter
  wait_line '^  Hello all\.$' && expect_sent 003 '[user] Greet  (all: ) from shell-42'

  grep -qx '/greet Bob Carol' "$dir/.zarn/history" 2>/dev/null ||
    fail "the typed command is not in the input history: $(cat "$dir/.zarn/history" 2>&1)"
}

# Milliseconds since the epoch, to time how long a wait takes to end.
now_ms() { date +%s%3N; }
# The recorded requests of the case so far.
requests() { ls "$dir/rec" | grep -c '^[0-9]*\.json$'; }
# Processes the session started that still run (the shell step's).
children_of_zarn() { ps -o pid= --ppid "$(cat "$dir/zarn.pid")" 2>/dev/null | wc -l; }

# A shell step that takes long: the status line names it, Esc ends it at once with nothing sent,
# and the Esc is spent there, not on the answer that comes next.
waits='{"answers": [{"text": ["Next answer", " arrives", " whole."], "delay": 0.4},
  {"text": ["Quick answer", " arrives", " whole."], "delay": 0.4}, {"text": "Waited for the step."}]}'
start_case waits "$waits" && {
  mkdir -p "$dir/.zarn/commands"
  printf '@alice Slow !`sleep 40`\n' >"$dir/.zarn/commands/slow.md"
  printf '@alice Quick !`sleep 4; echo done`\n' >"$dir/.zarn/commands/quick.md"
} && open_pane && {
  wait_line "$input_re"
  send_message /slow
  wait_line 'Running `sleep 40`  \([0-9]+s · Esc to stop\)$'
  [ "$(children_of_zarn)" -ge 1 ] || fail "no shell step runs under the session"
  # Typed during the wait: an unaddressed line cannot wait for the agents, so its Enter leaves it
  # in the editor with the notice that says so.
  tmx send-keys -t "$target" -l 'typed'
  sleep 0.3
  tmx send-keys -t "$target" Enter
  wait_line '^› typed$'
  started=$(now_ms)
  tmx send-keys -t "$target" Escape
  wait_gone 'Running `sleep 40`'
  took=$(($(now_ms) - started))
  [ "$took" -lt 2000 ] || fail "Esc took ${took} ms to end the shell step"
  wait_line 'Cancelled by user \(ESC\)$'
  wait_until '[ "$(children_of_zarn)" -eq 0 ]' "the shell step's process to be gone"
  [ "$(requests)" -eq 0 ] || fail "the stopped command sent something: $(ls "$dir/rec")"
  screen | grep -q '^› typed$' || { fail "what was typed during the wait is gone"; show_screen; }

  for _ in 1 2 3 4 5; do tmx send-keys -t "$target" BSpace; done
  wait_line "^›$"
  send_message '@alice after'
  wait_line '^  Next answer arrives whole\.$'
  wait_gone '[●◦] Alice Working'
  [ "$(screen -S -200 | grep -c 'Cancelled by user')" -eq 1 ] || { fail "the answer after the wait was cancelled"; show_screen; }

  # A step that ends by itself: a message sent with Enter meanwhile waits as during an answer,
  # and goes once the expansion has been answered; the expansion's answer comes whole.
  send_message /quick
  wait_line 'Running `sleep 4; echo done`  \([0-9]+s · Esc to stop\)$'
  send_message '@alice more'
  wait_line '^  Quick answer arrives whole\.$'
  expect_sent 002 '[user] @alice Quick done'
  wait_line '^  Waited for the step\.$'
  expect_sent 003 '[user] @alice more'
}

# Ctrl+C twice while a shell step runs: the step is stopped and zarn ends at once, its shell step
# gone with it.
start_case quit_while_waiting '{"answers": [{"text": "Never asked."}]}' && {
  mkdir -p "$dir/.zarn/commands"
  printf '@alice Slow !`sleep 40; echo late`\n' >"$dir/.zarn/commands/slow.md"
} && open_pane && {
  wait_line "$input_re"
  send_message /slow
  wait_line 'Running `sleep 40; echo late`'
  step=$(ps -o pid= --ppid "$(cat "$dir/zarn.pid")" | head -n1 | tr -d ' ')
  started=$(now_ms)
  tmx send-keys -t "$target" C-c C-c
  wait_exit
  took=$(($(now_ms) - started))
  [ "$took" -lt 5000 ] || fail "zarn took ${took} ms to end during the wait"
  [ -z "$step" ] || wait_until "! kill -0 $step 2>/dev/null" "the shell step to be gone"
  [ "$(requests)" -eq 0 ] || fail "the stopped command sent something: $(ls "$dir/rec")"
}

# Output past the shell tool's limit is cut with its note, in what the agents get and on screen.
long='{"answers": [{"text": "Got it."}]}'
start_case long "$long" && {
  mkdir -p "$dir/.zarn/commands"
  printf '@alice Numbers: !`seq 1 200000`\n' >"$dir/.zarn/commands/numbers.md"
} && open_pane && {
  wait_line "$input_re"
  send_message /numbers
  wait_line '^  Got it\.$'
  check_py "
import json, sys
body = json.load(open(sys.argv[1] + '/rec/001.json'))['body']
content = body['messages'][-1]['content']
text = content if isinstance(content, str) else ''.join(b.get('text', '') for b in content)
assert text.endswith('\n\n[output truncated at 100KB]'), text[-80:]
assert text.startswith('[user] @alice Numbers: 1\n2\n3\n'), text[:60]
assert len(text.encode()) < 103000, len(text.encode())
"
  screen -S -400 | grep -q '^ *\[output truncated at 100KB\]$' || { fail "the echo shows no note of the cut"; show_screen; }
}

# Picked while the agent works, each command waits in the pending list, and they run in order. A
# recalled entry that ends in a mention opens no popup: Enter sends it.
pending='{"answers": [{"text": ["Busy", " for", " a", " long", " while."], "delay": 1.5},
  {"text": "Greeted."}, {"text": "Thanked."}, {"text": "Recalled."}]}'
start_case pending "$pending" && {
  mkdir -p "$dir/.zarn/commands"
  printf 'Greet @alice\n' >"$dir/.zarn/commands/greet.md"
  printf 'Thank @alice\n' >"$dir/.zarn/commands/thank.md"
  printf 'hello @alice\n' >"$dir/.zarn/history"
} && open_pane && {
  wait_line "$input_re"
  send_message '@alice work'
  wait_line '[●◦] Alice Working'
  for name in greet thank; do
    tmx send-keys -t "$target" -l "/${name:0:3}"
    wait_line "^▸ /$name " && sleep 0.2 && tmx send-keys -t "$target" Enter
    wait_line "^⏳ .*/$name"
  done
  screen | grep -q 'Pending (2)' || { fail "the pending list does not hold both commands"; show_screen; }
  wait_line '^  Busy for a long while\.$'
  wait_line '^  Thanked\.$'
  expect_sent 002 '[user] Greet @alice'
  expect_sent 003 '[user] Thank @alice'
  wait_gone '[●◦] Alice Working'

  # Back past /thank, /greet and "@alice work" to the entry from before.
  for _ in 1 2 3 4; do tmx send-keys -t "$target" Up; sleep 0.1; done
  wait_line '^› hello @alice$'
  screen | grep -q '^▸ ' && { fail "a recalled entry opened the popup"; show_screen; }
  sleep 0.2
  tmx send-keys -t "$target" Enter
  wait_line '^  Recalled\.$'
  expect_sent 004 '[user] hello @alice'
}

finish "custom command"
