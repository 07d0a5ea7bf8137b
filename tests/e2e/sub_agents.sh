#!/usr/bin/env bash
# Sub-agents in prompt mode against the fake Anthropic server: alice delegates with run_agent to
# the reviewer defined in .zarn/agents/reviewer.md; requests are told apart by their system text.
source "$(dirname "$0")/harness.bash" "$1"

reviewer_body="You are the reviewer. Read before you judge."

# A case whose project defines the reviewer and turns sub-agents on; $3 is extra front matter.
start_sub_case() {  # name script [front-matter-lines]
  start_case "$1" "$2" "[settings]
sub_agent_enabled = true" || return 1
  mkdir -p "$dir/.zarn/agents"
  printf -- '---\nname: reviewer\ndescription: Reviews files\n%s---\n%s\n' "${3:-}" "$reviewer_body" \
    >"$dir/.zarn/agents/reviewer.md"
}

delegate() {  # id task: one run_agent call to the reviewer
  printf '{"id": "%s", "name": "run_agent", "input": {"agent": "reviewer", "task": "%s"}}' "$1" "$2"
}

# --- the reviewer reads a file and answers two lines -------------------------------------------
start_sub_case delegation "{
  \"routes\": [{\"system_contains\": \"You are the reviewer.\", \"answers\": [
    {\"tool_use\": {\"id\": \"r1\", \"name\": \"read_file\", \"input\": {\"file_path\": \"notes.txt\"}}},
    {\"text\": \"Looks fine.\\nShip it.\"}]}],
  \"answers\": [
    {\"tool_use\": $(delegate a1 "review notes.txt")},
    {\"text\": \"The reviewer approves.\"}]
}"
printf 'first note\n' >"$dir/notes.txt"
run_zarn -p '@alice please get notes.txt reviewed'
expect_rc 0
check_py '
import json, os, sys
d = sys.argv[1]
out = open(os.path.join(d, "out"), encoding="utf-8").read().split("\n")
def index(prefix, start=0):
    for i in range(start, len(out)):
        if out[i].startswith(prefix):
            return i
    raise AssertionError(f"no line starting {prefix!r} after {start} in:\n" + "\n".join(out))
row = index("⚡ run_agent(")
tool = index("    🔧 read_file(", row)
done = index("      ✓ ", tool)
assert not out[done].startswith("      ✓ error"), out[done]
first = index("      Looks fine.", done)
assert out[first + 1] == "      Ship it.", out[first + 1]
index("The reviewer approves.", first)
records = [json.load(open(os.path.join(d, "rec", name))) for name in sorted(os.listdir(os.path.join(d, "rec")))]
def system(body):
    s = body.get("system", "")
    return s if isinstance(s, str) else "".join(b.get("text", "") for b in s)
subs = [r["body"] for r in records if "You are the reviewer." in system(r["body"])]
alices = [r["body"] for r in records if "You are the reviewer." not in system(r["body"])]
assert len(subs) == 2 and len(alices) == 2, (len(subs), len(alices))
first_sub = subs[0]
assert system(first_sub).strip() == "You are the reviewer. Read before you judge.", system(first_sub)
assert len(first_sub["messages"]) == 1, first_sub["messages"]
user = first_sub["messages"][0]
content = user["content"] if isinstance(user["content"], str) else "".join(b.get("text", "") for b in user["content"])
# Every provider labels a user turn with its speaker.
assert user["role"] == "user" and content == "[user] review notes.txt", user
alice_tools = [t["name"] for t in alices[0]["tools"]]
assert alice_tools[-1] == "run_agent", alice_tools
assert [t["name"] for t in first_sub["tools"]] == alice_tools[:-1], (first_sub["tools"], alice_tools)
results = [b for m in alices[1]["messages"] if isinstance(m["content"], list) for b in m["content"]
           if b.get("type") == "tool_result" and b.get("tool_use_id") == "a1"]
assert len(results) == 1, alices[1]["messages"]
text = results[0]["content"] if isinstance(results[0]["content"], str) else \
    "".join(b.get("text", "") for b in results[0]["content"])
assert text == "Looks fine.\nShip it.", text
'

# --- a write to .git/config by the sub-agent is denied ----------------------------------------
start_sub_case protected "{
  \"routes\": [{\"system_contains\": \"You are the reviewer.\", \"answers\": [
    {\"tool_use\": {\"id\": \"w1\", \"name\": \"write_file\", \"input\": {\"file_path\": \".git/config\", \"content\": \"x\"}}},
    {\"text\": \"Could not write.\"}]}],
  \"answers\": [
    {\"tool_use\": $(delegate a1 "break the repository")},
    {\"text\": \"Nothing changed.\"}]
}"
mkdir -p "$dir/.git"
printf '[core]\n' >"$dir/.git/config"
run_zarn -p '@alice try it'
expect_rc 0
[ "$(cat "$dir/.git/config")" = "[core]" ] || fail ".git/config was changed"
grep -q "Denied" "$dir/err" || fail "no denial line on standard error: $(cat "$dir/err")"
check_py '
import json, os, sys
d = sys.argv[1]
records = [json.load(open(os.path.join(d, "rec", name))) for name in sorted(os.listdir(os.path.join(d, "rec")))]
def system(body):
    s = body.get("system", "")
    return s if isinstance(s, str) else "".join(b.get("text", "") for b in s)
subs = [r["body"] for r in records if "You are the reviewer." in system(r["body"])]
assert len(subs) == 2, len(subs)
results = [b for m in subs[1]["messages"] if isinstance(m["content"], list) for b in m["content"]
           if b.get("type") == "tool_result"]
assert len(results) == 1, results
text = results[0]["content"] if isinstance(results[0]["content"], str) else \
    "".join(b.get("text", "") for b in results[0]["content"])
assert text == "User denied execution of write_file.", text
'

# The tool results alice's last request carried, in order, one per line.
alice_results() {
  "$python" - "$dir" <<'PY'
import json, os, sys
d = sys.argv[1]
records = [json.load(open(os.path.join(d, "rec", n))) for n in sorted(os.listdir(os.path.join(d, "rec")))]
def system(body):
    s = body.get("system", "")
    return s if isinstance(s, str) else "".join(b.get("text", "") for b in s)
last = [r["body"] for r in records if "You are the reviewer." not in system(r["body"])][-1]
for m in last["messages"]:
    for b in m["content"] if isinstance(m["content"], list) else []:
        if b.get("type") == "tool_result":
            c = b["content"]
            print(c if isinstance(c, str) else "".join(x.get("text", "") for x in c))
PY
}

# --- refused calls leave the tool ready for the next ------------------------------------------
start_sub_case refusals "{
  \"routes\": [{\"system_contains\": \"You are the reviewer.\", \"answers\": [{\"text\": \"Reviewed.\"}]}],
  \"answers\": [
    {\"tool_use\": {\"id\": \"a1\", \"name\": \"run_agent\", \"input\": {\"agent\": \"x\", \"task\": \"t\"}}},
    {\"tool_use\": {\"id\": \"a2\", \"name\": \"run_agent\", \"input\": {\"agent\": \"reviewer\", \"task\": 7}}},
    {\"tool_use\": $(delegate a3 "now properly")},
    {\"text\": \"Third time lucky.\"}]
}"
run_zarn -p '@alice delegate'
expect_rc 0
expect_file <(alice_results) "Unknown sub-agent: x
invalid arguments: missing 'task' parameter
Reviewed.
"

# --- the sub-agent's round limit comes back as an error result --------------------------------
start_sub_case round_limit "{
  \"routes\": [{\"system_contains\": \"You are the reviewer.\", \"answers\": [
    {\"tool_use\": {\"id\": \"g1\", \"name\": \"glob\", \"input\": {\"pattern\": \"*.txt\"}}},
    {\"text\": \"Never shown.\", \"tool_use\": {\"id\": \"g2\", \"name\": \"glob\", \"input\": {\"pattern\": \"*.md\"}}}]}],
  \"answers\": [
    {\"tool_use\": $(delegate a1 "look around")},
    {\"text\": \"The reviewer gave up.\"}]
}" "max_turns: 1
"
run_zarn -p '@alice delegate'
expect_rc 0
expect_file <(alice_results) "Tool call loop exceeded maximum of 1 rounds
"
grep -q "Never shown" "$dir/out" && fail "the sub-agent's text reached the output: $(cat "$dir/out")"
grep -q "error: Tool call loop exceeded maximum of 1 rounds" "$dir/out" ||
  fail "no error row for the round limit: $(cat "$dir/out")"

finish "sub-agent"
