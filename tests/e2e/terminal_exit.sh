#!/usr/bin/env bash
# However the session ends (/exit, Ctrl+C twice, a signal), the shell that owns the pane
# afterwards writes its prompt at column 0 of the row below the session's last row, and what was
# on the screen before zarn started is untouched. A viewport on the pane's bottom row scrolls the
# screen by one line for it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

# A line of the shell's own before zarn starts.
cat >"$work/pane_fore.sh" <<EOF2
#!/bin/sh
echo fore-1
exec sh '$work/pane.sh' "\$@"
EOF2
pane_script=$work/pane_fore.sh

short_answer='{"answers": [{"text": ["Hello there."]}]}'
long_text=$(for i in $(seq -w 1 40); do echo "row $i"; done)
long_answer=$("$python" -c 'import json, sys; print(json.dumps({"answers": [{"text": [sys.argv[1] + "\n"]}]}))' "$long_text")

# Typing "/" opens the command popup, which may grow the viewport (and scroll the screen) before
# the rest of the word narrows it again: the command is typed and its one popup row waited for
# before the viewport's place is taken.
prepare_quit() {  # way
  [ "$1" = exit ] || return 0
  tmx send-keys -t "$target" -l /exit
  wait_line '^▸ /exit '
}
quit() {  # way: how the session is ended
  case $1 in
    exit) sleep 0.2; tmx send-keys -t "$target" Enter ;;
    ctrl_c) tmx send-keys -t "$target" C-c C-c ;;
    term) kill -s TERM "$(cat "$dir/zarn.pid")" ;;
  esac
}

# The viewport's last row, 0-based, on the current screen: the row under the input box's lower rule.
viewport_last_row() {
  local input
  input=$(screen | grep -nE "$input_re" | tail -n1 | cut -d: -f1)
  [ -n "$input" ] && echo $((input + 1))
}
# capture-pane drops trailing blanks: the prompt "$ " reads "$".
shell_prompt_shown() { screen | grep -qx '\$'; }

for run in exit:short ctrl_c:short term:short exit:long term:long; do
  way=${run%%:*}
  length=${run#*:}
  answer=$short_answer
  expected='^  Hello there\.$'
  if [ "$length" = long ]; then answer=$long_answer; expected='^  row 40$'; fi
  # What the shell writes first: its prompt, after the note on a child a signal killed.
  shell_lines=('$')
  [ "$way" = term ] && shell_lines=(Terminated '$')
  start_case "${way}_${length}" "$answer" && open_pane && {
    wait_line "$input_re" && send_message '@alice hi' && wait_line "$expected" || continue
    wait_gone '[●◦] Alice Working' || continue
    prepare_quit "$way" || continue
    before=$(viewport_last_row)
    quit "$way"
    wait_exit && wait_until shell_prompt_shown "the shell's prompt" || continue
    # A viewport on the bottom rows scrolls up by the lines the shell writes under it.
    last=$((rows - 1 - ${#shell_lines[@]}))
    [ "$before" -lt "$last" ] && last=$before
    [ "$(viewport_last_row)" = "$last" ] ||
      { fail "the viewport ends on row $(viewport_last_row), expected $last (it ended on $before)"; show_screen; }
    shown=$(screen)
    under=$(sed -n "$((last + 2)),$((last + 1 + ${#shell_lines[@]}))p" <<<"$shown")
    [ "$under" = "$(printf '%s\n' "${shell_lines[@]}")" ] ||
      { fail "the rows under the viewport are not the shell's first output: $under"; show_screen; }
    [ "$(pane_value '#{cursor_x},#{cursor_y}')" = "2,$((last + ${#shell_lines[@]}))" ] ||
      { fail "the cursor is at $(pane_value '#{cursor_x},#{cursor_y}'), not after the shell's prompt"; show_screen; }
    all=$(screen -S -1000)
    [ "$(head -n1 <<<"$all")" = fore-1 ] && [ "$(grep -c 'fore-1' <<<"$all")" = 1 ] ||
      { fail "the line printed before zarn is not intact"; show_screen; }
    [ "$(grep -cE "$expected" <<<"$all")" = 1 ] || { fail "the answer is not in the scrollback once"; show_screen; }
    # The shell's next output goes on under its prompt.
    tmx send-keys -t "$target" -l 'echo after-1'
    sleep 0.2; tmx send-keys -t "$target" Enter
    wait_line '^after-1$' && {
      shown=$(screen)
      prompt=$(grep -nx '\$ echo after-1' <<<"$shown" | cut -d: -f1)
      output=$(grep -nx 'after-1' <<<"$shown" | cut -d: -f1)
      [ -n "$prompt" ] && [ "$output" = $((prompt + 1)) ] || { fail "the shell's output is not under its prompt"; show_screen; }
    }
  }
done

finish "terminal exit"
