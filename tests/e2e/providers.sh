#!/usr/bin/env bash
# Prompt mode end to end against every provider kind: Anthropic, OpenAI Chat Completions and
# Responses, Gemini and Claude on Vertex AI. Each agent has its own loopback fake server, so each
# answer belongs to one agent and each request can be checked on its own.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"

# Starts the four other fakes of a case, each with its script text, and appends their providers
# and agents to the settings: chatty (Chat Completions), respy (Responses), gemma (Gemini) and
# vertie (Claude on Vertex AI). An empty script leaves that agent out.
add_agents() {  # chat-script responses-script gemini-script vertex-script
  local settings=$dir/.zarn/settings.toml
  if [ -n "$1" ]; then
    launch_fake openai chat "$1" || return 1
    cat >>"$settings" <<EOF

[providers.chat]
type = "openai"
api_key = "sk-chat-key"
base_url = "$(server_url chat)/v1"
$(agent chatty chat gpt-test)
EOF
  fi
  if [ -n "$2" ]; then
    launch_fake openai responses "$2" || return 1
    cat >>"$settings" <<EOF

[providers.responses]
type = "openai"
api_key = "sk-responses-key"
base_url = "$(server_url responses)/v1"
$(agent respy responses gpt-test)
api_type = "responses"
EOF
  fi
  if [ -n "$3" ]; then
    launch_fake gemini gemini "$3" || return 1
    cat >>"$settings" <<EOF

[providers.gemini]
type = "google"
api_key = "gemini-e2e-key"
base_url = "$(server_url gemini)/v1beta"
$(agent gemma gemini gemini-test)
EOF
  fi
  if [ -n "$4" ]; then
    launch_fake anthropic vertex "$4" || return 1
    cat >>"$settings" <<EOF

[providers.vertex]
type = "vertex-anthropic"
api_key = "vertex-e2e-token"
vertex_project = "e2e-project"
vertex_location = "us-east5"
base_url = "$(server_url vertex)"
$(agent vertie vertex 'claude-test@20250101')
EOF
  fi
}

# Sequential in the configured order: each agent's request carries the answers before it.
start_case all_five '{"answers": [{"text": ["From ", "Anthropic."]}]}' && add_agents \
  '{"answers": [{"text": ["From ", "Chat."]}]}' \
  '{"answers": [{"text": ["From ", "Responses."]}]}' \
  '{"key": "gemini-e2e-key", "answers": [{"text": ["From ", "Gemini."]}]}' \
  '{"answers": [{"text": ["From ", "Vertex."]}]}' && {
  run_zarn -p '@all hi' --format json
  expect_rc 0
  expect_stdout '{"agent":"alice","content":"From Anthropic.","type":"text"}
{"agent":"chatty","content":"From Chat.","type":"text"}
{"agent":"respy","content":"From Responses.","type":"text"}
{"agent":"gemma","content":"From Gemini.","type":"text"}
{"agent":"vertie","content":"From Vertex.","type":"text"}
'
  expect_stderr ''
  check_py '
import glob, json, os, sys, tomllib
case = sys.argv[1]
order = [("rec", "alice", "Anthropic"), ("chat", "chatty", "Chat"), ("responses", "respy", "Responses"),
         ("gemini", "gemma", "Gemini"), ("vertex", "vertie", "Vertex")]
requests = {}
for server, _, _ in order:
    files = sorted(os.listdir(f"{case}/{server}"))
    assert files == ["001.json"], (server, files)
    requests[server] = json.load(open(f"{case}/{server}/001.json"))
for number, (server, agent, _) in enumerate(order):
    body = json.dumps(requests[server]["body"], ensure_ascii=False)
    for _, earlier, text in order[:number]:
        assert f"[{earlier}] From {text}." in body, (agent, "misses", earlier)
    for _, later, text in order[number + 1:]:
        assert f"From {text}." not in body, (agent, "already has", later)

anthropic = requests["rec"]
assert anthropic["path"] == "/v1/messages" and anthropic["headers"]["x-api-key"] == "sk-test-key", anthropic["headers"]
assert anthropic["body"]["model"] == "claude-test", anthropic["body"]["model"]
for server, key in (("chat", "sk-chat-key"), ("responses", "sk-responses-key")):
    r = requests[server]
    assert r["path"] == {"chat": "/v1/chat/completions", "responses": "/v1/responses"}[server], r["path"]
    assert r["headers"]["authorization"] == "Bearer " + key, r["headers"]
    assert r["body"]["model"] == "gpt-test" and r["body"]["stream"] is True, r["body"]
vertex = requests["vertex"]
assert vertex["path"] == "/v1/projects/e2e-project/locations/us-east5/publishers/anthropic/models/claude-test@20250101:streamRawPredict", vertex["path"]
assert vertex["headers"]["authorization"] == "Bearer vertex-e2e-token" and "x-api-key" not in vertex["headers"], vertex["headers"]
assert vertex["body"]["anthropic_version"] == "vertex-2023-10-16" and "model" not in vertex["body"], sorted(vertex["body"])

with open(glob.glob(case + "/.zarn/sessions/*.toml")[0], "rb") as f:
    m = tomllib.load(f)["messages"]
assert [(x["role"], x.get("agent_name")) for x in m] == [("user", None)] + [("assistant", a) for _, a, _ in order], m
assert [x["content"] for x in m[1:]] == [f"From {text}." for _, _, text in order], m
'
  # The key goes in the query alone: no header nor the body may carry it.
  check_py '
import json, sys
r = json.load(open(sys.argv[1] + "/gemini/001.json"))
assert r["path"] == "/v1beta/models/gemini-test:streamGenerateContent" and r["model"] == "gemini-test", r["path"]
assert r["query"] == {"alt": "sse", "key": "gemini-e2e-key"}, r["query"]
assert "authorization" not in r["headers"], r["headers"]
leaks = [name for name, value in r["headers"].items() if "gemini-e2e-key" in value]
assert not leaks and "gemini-e2e-key" not in json.dumps(r["body"]), leaks
'
}

# A read_file round on each of the three other wire formats: the call runs (full-auto by
# default), its result goes back bound to the call, and the second answer is printed.
plan='First step: fetch "data".
Second step: tab	and ünïcode.
'
openai_read='{"answers": [
  {"tool_calls": {"id": "call_read_1", "name": "read_file", "arguments": {"file_path": "docs/plan.md"}}},
  {"text": ["The plan has ", "two steps."]}]}'
gemini_read='{"key": "gemini-e2e-key", "answers": [
  {"function_call": {"name": "read_file", "args": {"file_path": "docs/plan.md"}}},
  {"text": ["The plan has ", "two steps."]}]}'
for kind in chat responses gemini; do
  case $kind in
    chat) scripts=("$openai_read" "" "" "") who=chatty ;;
    responses) scripts=("" "$openai_read" "" "") who=respy ;;
    gemini) scripts=("" "" "$gemini_read" "") who=gemma ;;
  esac
  start_case "read_file_$kind" '{"answers": []}' && add_agents "${scripts[@]}" && {
    mkdir -p "$dir/docs"
    printf '%s' "$plan" >"$dir/docs/plan.md"
    run_zarn -p "@$who read the plan" --format json
    expect_rc 0
    expect_stdout "{\"agent\":\"$who\",\"arguments\":\"{\\\"file_path\\\":\\\"docs/plan.md\\\"}\",\"tool\":\"read_file\",\"type\":\"tool_start\"}
{\"agent\":\"$who\",\"summary\":\"2 lines\",\"tool\":\"read_file\",\"type\":\"tool_done\"}
{\"agent\":\"$who\",\"content\":\"The plan has two steps.\",\"type\":\"text\"}
"
    expect_stderr ''
    check_py "
import json, os, sys
kind = '$kind'
case = sys.argv[1]
assert sorted(os.listdir(case + '/' + kind)) == ['001.json', '002.json'], os.listdir(case + '/' + kind)
assert os.listdir(case + '/rec') == [], 'alice was asked'
want = 'L1: First step: fetch \"data\".\nL2: Second step: tab\tand ünïcode.\n\n(2 lines)'
second = json.load(open(case + '/' + kind + '/002.json'))
body = second['body']
if kind == 'chat':
    m = body['messages']
    assert m[-2]['role'] == 'assistant' and m[-2]['tool_calls'][0]['id'] == 'call_read_1', m[-2]
    assert json.loads(m[-2]['tool_calls'][0]['function']['arguments']) == {'file_path': 'docs/plan.md'}, m[-2]
    assert m[-1] == {'role': 'tool', 'tool_call_id': 'call_read_1', 'content': want}, m[-1]
elif kind == 'responses':
    items = body['input']
    calls = [x for x in items if x.get('type') == 'function_call']
    outputs = [x for x in items if x.get('type') == 'function_call_output']
    assert len(calls) == 1 and calls[0]['call_id'] == 'call_read_1' and calls[0]['name'] == 'read_file', calls
    assert outputs == [{'type': 'function_call_output', 'call_id': 'call_read_1', 'output': want}], outputs
    assert items[-1] == outputs[0], items[-1]
else:
    turns = body['contents']
    assert [t['role'] for t in turns] == ['user', 'model', 'user'], turns
    assert turns[1]['parts'] == [{'functionCall': {'name': 'read_file', 'args': {'file_path': 'docs/plan.md'}}}], turns[1]
    response = turns[2]['parts'][0]['functionResponse']
    assert len(turns[2]['parts']) == 1 and response['name'] == 'read_file', turns[2]
    assert response['response'] == {'result': want}, response
    for record in ('001.json', '002.json'):
        r = json.load(open(case + '/gemini/' + record))
        assert r['query'].get('key') == 'gemini-e2e-key' and 'authorization' not in r['headers'], (record, r['headers'])
"
  }
done

# Every tool schema goes to Gemini whole under parametersJsonSchema: the built-in ones (with
# additionalProperties), server-everything's (with $schema) and a scripted server's (with $defs,
# $ref, const and propertyNames). Like the service, the fake refuses any of them under parameters.
everything=$support/node_modules/@modelcontextprotocol/server-everything/dist/index.js
mcp_servers="[[mcp_servers]]
name = \"awk\"
command = \"$python\"
args = [\"$support/mcp_scripted_server.py\", \"awkward\"]
trust = \"auto\""
if [ -f "$everything" ] && command -v node >/dev/null; then
  mcp_servers+="

[[mcp_servers]]
name = \"ev\"
command = \"node\"
args = [\"$everything\", \"stdio\"]"
fi
gemini_lookup='{"key": "gemini-e2e-key", "answers": [
  {"function_call": {"name": "mcp__awk_lookup", "args": {"kind": "thing", "where": "here"}}},
  {"text": "Found."}]}'
start_case gemini_tool_schemas '{"answers": []}' "$mcp_servers" && add_agents "" "" "$gemini_lookup" "" && {
  run_zarn -p '@gemma look it up' --format json
  expect_rc 0
  grep -qxF '{"agent":"gemma","content":"Found.","type":"text"}' "$dir/out" || fail "no answer: $(cat "$dir/out")"
  ZARN_E2E_EVERYTHING=$everything check_py '
import json, os, sys
case = sys.argv[1]
everything = os.path.exists(os.environ["ZARN_E2E_EVERYTHING"])
records = sorted(os.listdir(case + "/gemini"))
assert records == ["001.json", "002.json"], records
refused = ("$schema", "additionalProperties", "$ref", "$defs", "const", "propertyNames")
def keys(value):
    if isinstance(value, dict):
        for k, v in value.items():
            yield k
            yield from keys(v)
    elif isinstance(value, list):
        for v in value:
            yield from keys(v)
for record in records:
    body = json.load(open(case + "/gemini/" + record))["body"]
    declarations = body["tools"][0]["functionDeclarations"]
    assert all("parameters" not in d for d in declarations), [d["name"] for d in declarations if "parameters" in d]
    schemas = {d["name"]: d["parametersJsonSchema"] for d in declarations}
    assert schemas["read_file"]["additionalProperties"] is False, schemas["read_file"]
    lookup = schemas["mcp__awk_lookup"]
    assert set(refused) <= set(keys(lookup)), lookup
    assert lookup["$defs"] == {"place": {"type": "string"}} and lookup["properties"]["kind"] == {"const": "thing"}, lookup
    assert [d["name"] for d in declarations].count("mcp__awk_dotted_name") == 1, schemas.keys()
    if everything:
        assert "$schema" in schemas["mcp__ev_echo"], schemas["mcp__ev_echo"]
turns = json.load(open(case + "/gemini/002.json"))["body"]["contents"]
response = turns[-1]["parts"][0]["functionResponse"]
assert response["name"] == "mcp__awk_lookup", response
assert "thing" in json.dumps(response["response"]), response
'
}

finish providers
