#!/usr/bin/env bash
# /compact in the full-screen session: after five exchanges the older rounds become one summary
# written by the agent's model, the session as it was stays in a backup beside the session file,
# and the file then starts with the summary. A run whose prompt passes auto_compact_threshold is
# followed by a compaction of its own; one waiting on a slow model is named on the status line
# and Esc abandons it. Driven in a tmux pane against the loopback fake Anthropic server.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

session_id() { ls "$dir/.zarn/sessions" | sed -n 's/^\([0-9a-f]\{8\}\)\.toml$/\1/p' | head -n1; }

script='{"answers": [
  {"text": "Answer one."}, {"text": "Answer two."}, {"text": "Answer three."},
  {"text": "Answer four."}, {"text": "Answer five."},
  {"text": "They talked five times."}]}'

start_case manual "$script" && open_pane && {
  wait_line "$input_re"
  send_message '/compact'
  wait_line '^Nothing to compact — session is empty$'
  for n in one two three four five; do
    send_message "@alice question $n"
    wait_line "^  Answer $n\\.\$"
  done
  send_message '/compact nobody'
  wait_line '^Agent "nobody" not found$'
  send_message '/compact'
  wait_line '^Compacting with \[alice\]\.\.\.$'
  wait_line '^⚡ Session compacted \(10 msgs → 7 msgs\)$'
  id=$(session_id)
  wait_line "^  Backup: ${id:-none}\\.pre-compact\\.[0-9]+\\.toml\$"
  backup=$(ls "$dir/.zarn/sessions" | grep -E "^${id:-none}\.pre-compact\.[0-9]+\.toml$")
  [ -n "$backup" ] || fail "no backup beside the session: $(ls "$dir/.zarn/sessions")"
  screen | grep -qF "Backup: $backup" || { fail "the notice names another backup than $backup"; show_screen; }
  check_py "
import sys, json, tomllib
sessions = sys.argv[1] + '/.zarn/sessions/'
with open(sessions + '$id.toml', 'rb') as f:
    now = tomllib.load(f)['messages']
with open(sessions + '$backup', 'rb') as f:
    before = tomllib.load(f)['messages']
assert now[0]['content'] == '[Session History Summary]\nThey talked five times.', now[0]
assert [m['content'] for m in now[1:]][::2] == ['@alice question three', '@alice question four', '@alice question five'], now
assert len(before) == 10 and before[0]['content'] == '@alice question one', before
with open(sys.argv[1] + '/rec/006.json') as f:
    body = json.load(f)['body']
system = body['system'] if isinstance(body['system'], str) else ''.join(b['text'] for b in body['system'])
assert system.startswith('Compress the following conversation history'), system
assert 'tools' not in body, body.keys()
"
  send_message '/quit'
  wait_exit
}

auto_script='{"answers": [
  {"text": "Small."},
  {"text": "Big.", "usage": {"input_tokens": 1200, "output_tokens": 3}},
  {"text": "A short summary."}]}'

start_case automatic "$auto_script" '[settings]
auto_compact_threshold = 1000
compact_keep_rounds = 1' && open_pane && {
  wait_line "$input_re"
  send_message '@alice small'
  wait_line '^  Small\.$'
  screen | grep -q 'Compacting' && { fail "compacted below the threshold"; show_screen; }
  send_message '@alice big'
  wait_line '^  Big\.$'
  wait_line '^Compacting with \[alice\]\.\.\.$'
  wait_line '^⚡ Session compacted \(4 msgs → 3 msgs\)$'
  wait_saved 'A short summary.'
  id=$(session_id)
  check_py "
import sys, tomllib
with open(sys.argv[1] + '/.zarn/sessions/$id.toml', 'rb') as f:
    now = tomllib.load(f)['messages']
assert now[0]['content'] == '[Session History Summary]\nA short summary.', now[0]
assert now[1]['content'] == '@alice big', now
"
  send_message '/quit'
  wait_exit
}

# A compaction that waits on a slow model: the status line names it, Esc abandons it at once
# with the conversation and its file as they were, and neither that Esc nor an Enter typed
# during the wait acts on the answer that comes next.
slow_script='{"answers": [
  {"text": "Answer one."}, {"text": "Answer two."},
  {"text": ["A summary", " too late."], "delay": 30},
  {"text": ["Answer three", " arrives", " whole."], "delay": 0.4}]}'

start_case slow "$slow_script" '[settings]
compact_keep_rounds = 1' && open_pane && {
  wait_line "$input_re"
  for n in one two; do
    send_message "@alice question $n"
    wait_line "^  Answer $n\\.\$"
  done
  wait_gone '[●◦] Alice Working'
  wait_saved 'Answer two.'
  id=$(session_id)
  cp "$dir/.zarn/sessions/$id.toml" "$work/slow-before.toml"
  send_message '/compact'
  wait_line 'Compacting with alice  \([0-9]+s · Esc to stop\)$'
  wait_until '[ -s "$dir/rec/003.json" ]' "the summary request"
  tmx send-keys -t "$target" -l 'x'
  sleep 0.3
  tmx send-keys -t "$target" Enter
  wait_line '^› x$'
  started=$(date +%s%3N)
  tmx send-keys -t "$target" Escape
  wait_gone 'Compacting with alice'
  took=$(($(date +%s%3N) - started))
  [ "$took" -lt 2000 ] || fail "Esc took ${took} ms to end the compaction"
  wait_line '^Compact failed: cancelled$'
  cmp -s "$dir/.zarn/sessions/$id.toml" "$work/slow-before.toml" || fail "the session file changed"
  screen | grep -q 'Session compacted' && fail "the abandoned compaction was applied"
  screen | grep -q '^› x$' || { fail "what was typed during the wait is gone"; show_screen; }

  tmx send-keys -t "$target" BSpace
  wait_line "^›$"
  send_message '@alice question three'
  wait_line '^  Answer three arrives whole\.$'
  wait_gone '[●◦] Alice Working'
  screen -S -200 | grep -q 'Cancelled by user' && { fail "the answer after the wait was cancelled"; show_screen; }
  check_py "
import sys, json
with open(sys.argv[1] + '/rec/004.json') as f:
    sent = [m['content'] for m in json.load(f)['body']['messages']]
texts = [c if isinstance(c, str) else ''.join(b.get('text', '') for b in c) for c in sent]
assert not any('Summary' in t for t in texts), texts
assert texts[0].endswith('question one') and texts[-1].endswith('question three'), texts
assert not any(t.rstrip().endswith('x') for t in texts), texts
"
  send_message '/quit'
  wait_exit
}

finish "terminal compact"
