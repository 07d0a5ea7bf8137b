#!/usr/bin/env bash
# Custom commands in the full-screen session: the project's .zarn/commands files are listed by
# /help after the built-ins, and typing or picking one sends its body with the arguments put in
# and the file's own shell markers replaced by their output, against the fake Anthropic server.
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

finish "custom command"
