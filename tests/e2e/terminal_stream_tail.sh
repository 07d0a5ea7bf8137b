#!/usr/bin/env bash
# A long paragraph while it streams, in a tmux pane against the fake Anthropic server: its words
# show above the status line long before the paragraph's line is complete, and once the answer
# is done the paragraph stands in the scrollback exactly once, with nothing of it left below.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

words=400
pieces=$("$python" -c "import json; print(json.dumps([f'word{i} ' for i in range(1, $words)] + ['word$words.']))")
answer="{\"answers\": [{\"delay\": 0.04, \"text\": $pieces}]}"

now_ms() { date +%s%3N; }

start_case paragraph "$answer" && open_pane && {
  wait_line "$input_re"
  tmx send-keys -t "$target" -l '@alice a long paragraph please'
  wait_line '^› @alice a long paragraph please'
  sent=$(now_ms)
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line '^  word1 word2 word3 '
  shown=$(now_ms)
  [ $((shown - sent)) -le 2000 ] || fail "the first words took $((shown - sent)) ms to show"

  # The unfinished paragraph sits in the viewport, above the status line.
  wait_line 'ESC to interrupt'
  words_row=$(line_of 'word[0-9]+ word[0-9]+ ')
  status_row=$(line_of 'ESC to interrupt')
  [ -n "$words_row" ] && [ "$words_row" -lt "$status_row" ] ||
    { fail "the streaming words are not above the status line"; show_screen; }

  wait_gone 'ESC to interrupt' 40
  text=$(screen -S -200)
  [ "$(grep -c 'word1 word2 word3 ' <<<"$text")" -eq 1 ] || { fail "the paragraph's start is not there exactly once"; show_screen; }
  [ "$(grep -c "word$words\\.\$" <<<"$text")" -eq 1 ] || { fail "the paragraph's end is not there exactly once"; show_screen; }
  # The paragraph ends above the input box: nothing of it is left in the viewport.
  end_row=$(line_of "word$words\\.\$")
  input_row=$(line_of "$input_re")
  [ -n "$end_row" ] && [ "$end_row" -lt "$input_row" ] || { fail "the paragraph's end is not above the input"; show_screen; }

  tmx send-keys -t "$target" C-c C-c
  wait_exit
}

# A paragraph of megabytes on one line goes into the scrollback while it streams, not all
# at its end, and stands there as one line wrapped by the terminal: joined again, its rows are the
# paragraph's text as written, once.
sentence='Plain words and `code` then **more** words.'
"$python" - "$work/long.json" "$work/long.txt" "$sentence" <<'PY'
import json, sys
script, expected, sentence = sys.argv[1:]
text = " ".join([sentence] * (1536 * 1024 // (len(sentence) + 1)))
pieces = [text[i:i + 8192] for i in range(0, len(text), 8192)] + ["\n\nThe end."]
json.dump({"answers": [{"delay": 0.015, "text": pieces}]}, open(script, "w"))
open(expected, "w").write("  " + text + "\n")
PY
start_case long_paragraph "$(cat "$work/long.json")" && {
  # Room in the scrollback for the paragraph's sixteen thousand rows.
  tmx new-session -d -s holder && tmx set-option -g history-limit 40000
  open_pane && {
    send_message '@alice a long paragraph please'
    wait_line 'ESC to interrupt'
    # The scrollback grows while the answer's end is still to come (a capture can fall inside an
    # update, between the erased viewport and its redrawing, so the status line is no sign).
    early=""
    for _ in $(seq 200); do
      screen | grep -q '^  The end\.$' && break
      [ "$(pane_value '#{history_size}')" -gt 2000 ] && ! screen | grep -q '^  The end\.$' && { early=yes; break; }
      sleep 0.05
    done
    [ -n "$early" ] || fail "no two thousand rows of the paragraph reached the scrollback while it streamed"
    wait_line '^  The end\.$'
    wait_gone 'ESC to interrupt'
    # The viewport gave up the rows of the paragraph's end it showed before those went into the
    # scrollback: the input box is still on the screen's bottom rows, nothing empty under it.
    input_row=$(line_of "$input_re")
    [ -n "$input_row" ] && [ "$input_row" -ge $((rows - 3)) ] || { fail "the input box rose to row $input_row"; show_screen; }
    tmx capture-pane -p -J -S - -t "$target" | sed 's/ *$//' >"$work/long_shown.txt"
    [ "$(grep -c '^  Plain words' "$work/long_shown.txt")" -eq 1 ] ||
      { fail "the paragraph does not stand in the scrollback as one line"; grep -n '^  Plain' "$work/long_shown.txt" | cut -c1-80 | head >&2; }
    grep -qxFf "$work/long.txt" "$work/long_shown.txt" || fail "the paragraph's rows joined are not its text"
    tmx send-keys -t "$target" C-c C-c
    wait_exit
  }
}

finish terminal-stream-tail
