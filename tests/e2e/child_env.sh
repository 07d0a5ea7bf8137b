#!/usr/bin/env bash
# The shell step of a custom command runs without the variables provider keys are read from, as
# the shell tool's commands do: a command file that prints every variable named like a key sends
# neither the key's name nor its value to the agent, and neither reaches the session file.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

env_key=sk-env-secret-0123456789

# The pane's zarn gets the key and a variable the step must still see through its environment.
cat >"$work/pane_env.sh" <<EOF2
#!/bin/sh
export ZARN_E2E_SECRET_KEY='$env_key' ZARN_E2E_VISIBLE_KEYRING=seen
exec sh '$work/pane.sh' "\$@"
EOF2
pane_script=$work/pane_env.sh

start_case custom_command_env '{"answers": [{"text": "Keys read."}]}' && {
  use_key_from_env
  mkdir -p "$dir/.zarn/commands"
  printf 'Keys: !`env | grep -i key | sort`\n' >"$dir/.zarn/commands/keys.md"
  open_pane && wait_line "$input_re" && send_message '/keys' && wait_line '^  Keys read\.$' && {
    wait_gone '[●◦] Alice Working'
    send_message '/exit'
    wait_exit
    check_py '
import glob, json, sys
case = sys.argv[1]
request = json.load(open(case + "/rec/001.json"))
assert request["headers"]["x-api-key"] == "'"$env_key"'", "the provider did not use the key from the environment"
content = request["body"]["messages"][-1]["content"]
text = content if isinstance(content, str) else "".join(b.get("text", "") for b in content)
assert "ZARN_E2E_VISIBLE_KEYRING=seen" in text, "the step did not run with our environment: " + text
for secret in ("ZARN_E2E_SECRET_KEY", "'"$env_key"'"):
    assert secret not in text, secret + " was sent to the provider: " + text
sessions = glob.glob(case + "/.zarn/sessions/*.toml")
assert sessions, "no session file was written"
for path in sessions:
    assert "'"$env_key"'" not in open(path, encoding="utf-8", errors="replace").read(), "the key shows in " + path
'
  }
}

finish child_env
