#!/usr/bin/env bash
# Resizing the pane, in tmux against the fake Anthropic server: a taller pane pulls scrollback rows
# into the screen, a shorter one drops rows under the cursor, a narrower one rewraps the rows, and
# a dragged window edge sends many sizes a second, faster than tmux reports them to the program.
# Through it all every paragraph reaches the scrollback once, in order, and no copy of the input
# box or the status line is left behind in it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
rows=20
cols=100
# shellcheck source=tmux.bash
source "$here/tmux.bash"

# A failure is rare and comes under load: its pane captures and every case's project (with zarn's
# log in .zarn/logs) are kept in a directory of their own, named on stderr, or in ZARN_E2E_KEEP.
captures=0
show_screen() {
  echo "--- pane of $case_name (with history) ---" >&2
  screen -S -200 >&2
  echo "--- end of pane ---" >&2
  captures=$((captures + 1))
  local name=$dir/capture.$captures
  screen -S - -E - >"$name.txt" 2>/dev/null
  screen -e -S - -E - >"$name.escaped" 2>/dev/null
  pane_value '#{pane_width}x#{pane_height} cursor #{cursor_x},#{cursor_y}' >"$name.pane" 2>/dev/null
}
keep_failed() {
  [ "$failures" -ne 0 ] || return 0
  local kept=${ZARN_E2E_KEEP:-$(mktemp -d "${TMPDIR:-/tmp}/terminal-resize-failed.XXXXXX")}
  mkdir -p "$kept" && cp -r "$work"/. "$kept"/ && echo "failed cases kept in $kept" >&2
}
trap 'keep_failed; tmx kill-server 2>/dev/null; stop_server; rm -rf "$work"' EXIT

paragraphs=60
answer() {  # seconds between paragraphs
  "$python" -c '
import json, sys
count, delay = int(sys.argv[1]), float(sys.argv[2])
pieces = [f"P{n} paragraph number {n} of {count}.\n\n" for n in range(1, count + 1)]
print(json.dumps({"answers": [{"delay": delay, "text": pieces}]}))' "$paragraphs" "$1"
}
streamed=$(answer 0.15)
quick=$(answer 0.01)
heights=(22 24 26 28 30 27 24 21 25 30)
widths=(95 90 80 70 60 70 80 100)

# Resizes the pane once the paragraph named has been written (it may have scrolled on already).
resize_after() {  # paragraph columns rows
  local pattern="^  P$1 "
  wait_until 'screen -S -1000 | grep -Eq -- "$pattern"' "paragraph $1" || return 1
  tmx resize-window -t "$target" -x "$2" -y "$3"
}

# Sends the sizes 0.15 s apart through one control-mode client, so that they come as quickly as
# a dragged window edge sends them (a tmux command of its own each would take longer to start).
resize_steps() {  # x|y size...
  local axis=$1 size
  shift
  tmx has-session -t steps 2>/dev/null || tmx new-session -d -s steps
  for size in "$@"; do
    echo "resize-window -t $target -$axis $size"
    sleep 0.15
  done | tmx -C attach -t steps >/dev/null
}

count_lines() { grep -cE -- "$1" <<<"$text"; }

# The whole history: every paragraph once and in order, and the live viewport's input box (two
# rules, the input line and the footer) as the only one.
expect_clean_transcript() {
  text=$(screen -S -1000)
  local got want rules inputs footers
  got=$(grep -oE '^  P[0-9]+ paragraph' <<<"$text" | grep -oE '[0-9]+' | tr '\n' ' ')
  want=$(seq -s ' ' 1 "$paragraphs")' '
  [ "$got" = "$want" ] ||
    { fail "the paragraphs in the scrollback are not 1..$paragraphs once each: $got"; show_screen; }
  expect_one_input_box
}

expect_one_input_box() {
  text=$(screen -J -S - -E -)
  rules=$(count_lines '^─+$')
  inputs=$(count_lines "$input_re")
  footers=$(count_lines '^  suggest · auto-compact')
  [ "$rules/$inputs/$footers" = "2/1/1" ] ||
    { fail "copies of the input box: $rules rules, $inputs input lines, $footers footers"; show_screen; }
  [ "$(count_lines 'Working|ESC to interrupt')" = 0 ] || { fail "a status line was left behind"; show_screen; }
}

ask_for_paragraphs() {
  wait_line "$input_re"
  send_message '@alice sixty paragraphs please'
}

# The answer streams while the sizes step by.
stream_through_steps() {  # x|y size...
  ask_for_paragraphs
  wait_until 'screen -S -1000 | grep -Eq -- "^  P8 "' "paragraph 8" || return 1
  resize_steps "$@"
  wait_line "^  P$paragraphs "
  wait_gone 'ESC to interrupt'
}

# The sizes step by after the answer has ended.
steps_after_answer() {  # x|y size...
  ask_for_paragraphs
  wait_line "^  P$paragraphs "
  wait_gone 'ESC to interrupt'
  resize_steps "$@"
  # The last size reaches the program a quarter of a second after the last step at most.
  sleep 1
}

end_case() {
  tmx send-keys -t "$target" C-c C-c
  wait_exit
  tmx kill-session -t "$target" 2>/dev/null
}

start_case streamed_through_resizes "$streamed" && open_pane && {
  ask_for_paragraphs
  resize_after 8 100 30 && resize_after 25 60 30 && resize_after 40 100 30
  wait_line "^  P$paragraphs "
  wait_gone 'ESC to interrupt'
  expect_clean_transcript
  end_case
}

start_case height_steps_while_streaming "$streamed" && open_pane && {
  stream_through_steps y "${heights[@]}" && expect_clean_transcript
  end_case
}

start_case width_steps_while_streaming "$streamed" && open_pane && {
  stream_through_steps x "${widths[@]}" && expect_clean_transcript
  end_case
}

start_case height_steps_after_the_answer "$quick" && open_pane && {
  steps_after_answer y "${heights[@]}" && expect_clean_transcript
  end_case
}

start_case width_steps_after_the_answer "$quick" && open_pane && {
  steps_after_answer x "${widths[@]}" && expect_clean_transcript
  end_case
}

# The unfinished end of a long paragraph shows in the viewport, above the status line, while the
# width changes under it.
words=400
pieces=$("$python" -c "import json; print(json.dumps([f'word{i} ' for i in range(1, $words)] + ['word$words.']))")
start_case width_change_under_a_paragraph_tail "{\"answers\": [{\"delay\": 0.02, \"text\": $pieces}]}" && open_pane && {
  wait_line "$input_re"
  send_message '@alice a long paragraph please'
  wait_line '^  word1 word2 word3 '
  wait_line 'word60 '
  resize_steps x 80
  wait_line 'word200 '
  resize_steps x 100
  wait_gone 'ESC to interrupt' 40
  text=$(screen -S -1000)
  [ "$(count_lines 'word1 word2 word3 ')" -eq 1 ] || { fail "the paragraph's start is not there exactly once"; show_screen; }
  [ "$(count_lines "word$words\\.\$")" -eq 1 ] || { fail "the paragraph's end is not there exactly once"; show_screen; }
  expect_one_input_box
  end_case
}

# A window edge dragged: 64 sizes 20 ms apart, narrower and back, twice, through one control-mode
# client. It ends at 100x30.
drag_twice() {
  tmx has-session -t steps 2>/dev/null || tmx new-session -d -s steps
  local i
  for _ in 1 2; do
    for i in $(seq 1 32); do
      echo "resize-window -t $target -x $((100 - i)) -y $((30 - i % 4))"
      sleep 0.02
    done
    for i in $(seq 1 32); do
      echo "resize-window -t $target -x $((68 + i)) -y $((30 - i % 4))"
      sleep 0.02
    done
  done | tmx -C attach -t steps >/dev/null
}

# Idle at 100x30, seven narrowings of 4 columns 1.5 s apart: the terminal rewraps what it shows
# and pushes rows out of the screen's top into the scrollback, which keeps them as it left them.
# The whole history then holds one banner, nothing of the viewport but the live one, and, with
# 300 lines of shell output before zarn, every one of those once.
rows=30
cols=100
cat >"$work/shell_first.sh" <<'EOF'
#!/bin/sh
i=1
while [ $i -le 300 ]; do echo "shell line $i"; i=$((i + 1)); done
exec sh "$(dirname "$0")/pane.sh" "$@"
EOF
idle_narrowings() {
  wait_line "$input_re"
  width=$cols
  for _ in 1 2 3 4 5 6 7; do
    width=$((width - 4))
    tmx resize-window -t "$target" -x "$width" -y "$rows"
    sleep 1.5
  done
  text=$(screen -J -S - -E -)
  [ "$(count_lines '^╭')" = 1 ] || { fail "$(count_lines '^╭') banners in the pane"; show_screen; }
  expect_one_input_box
}
start_case idle_narrowings "$quick" && open_pane && {
  idle_narrowings
  end_case
}
start_case idle_narrowings_after_shell_output "$quick" && pane_script="$work/shell_first.sh" open_pane && {
  idle_narrowings
  got=$(grep -cE '^shell line [0-9]+$' <<<"$text")
  distinct=$(grep -E '^shell line [0-9]+$' <<<"$text" | sort -u | wc -l)
  [ "$got/$distinct" = 300/300 ] || { fail "shell lines in the pane: $got, $distinct of them distinct"; show_screen; }
  end_case
}

# The drag during a 40-paragraph answer: each paragraph once, one input box, no status row left.
forty=$("$python" -c '
import json
pieces = [f"P{n} paragraph number {n} of 40.\n\n" for n in range(1, 41)]
print(json.dumps({"answers": [{"delay": 0.1, "text": pieces}]}))')
start_case drag_during_an_answer "$forty" && open_pane && {
  paragraphs=40
  wait_line "$input_re"
  send_message '@alice forty paragraphs please'
  wait_until 'screen -S -1000 | grep -Eq -- "^  P5 "' "paragraph 5" && drag_twice
  wait_line "^  P$paragraphs "
  wait_gone 'ESC to interrupt'
  sleep 1
  expect_clean_transcript
  end_case
}

# The drag with an approval prompt up: its question and answers once, at the final width.
consent='{"answers": [
  {"tool_use": [{"id": "toolu_drag", "name": "shell", "input": {"command": "touch made-during-drag"}}]},
  {"text": "Skipped."}]}'
start_case drag_under_an_approval_prompt "$consent" '[settings]
approval_mode = "suggest"' && open_pane && {
  wait_line "$input_re"
  send_message '@alice touch it'
  question='⚡ shell\(command="touch made-during-drag"\) — approve\?$'
  wait_line "$question" && drag_twice
  sleep 1
  text=$(screen -S -1000)
  [ "$(count_lines "$question")/$(count_lines '^ › Yes, proceed  \(y\)$')" = 1/1 ] ||
    { fail "the prompt's text is not there once: $(count_lines "$question") questions"; show_screen; }
  [ "$(count_lines '^╭')" = 1 ] || { fail "$(count_lines '^╭') banners in the pane"; show_screen; }
  tmx send-keys -t "$target" Escape
  wait_line '^  Skipped\.$'
  expect_one_input_box
  end_case
}

finish terminal-resize
