/*
 * Holds the whole manual as one raw string and hands it to the console on request. The text
 * doubles as data for the tests, so its layout matters: they find a setting by a line that starts
 * with two spaces, the key and " = ", and read its default from the parentheses on that same line.
 * The first such line wins, so the reference section has to stay ahead of the example files, which
 * repeat some keys. Changing the length also means changing the character count the tests expect.
 * Including the header first gives the constant external linkage, which a const at namespace scope
 * would otherwise lack.
 */
#include "cli/config_cmd/help.hpp"

namespace zarn::cli::config_cmd {

// The defaults stated here are checked against config::Settings by the tests.
const std::string_view CONFIG_MANUAL = R"MANUAL(
=== zarn Configuration Manual ===

zarn is a command-line tool in which one user chats with several language models at
once, in one terminal, as in a meeting. Its configuration is stored in TOML files at two
levels, a user level and a project level, which are merged every time zarn starts.

────────────────────────────────────────────────────────────────────────────────
1. FILE LOCATIONS & MERGE RULES
────────────────────────────────────────────────────────────────────────────────

  User config:     ~/.zarn/settings.toml
  Project config:  .zarn/settings.toml   (relative to the working directory)

  What each level accepts:

    Section            User config     Project config
    [settings]         yes             yes (reply_order only here)
    [providers.*]      yes             yes
    [[agents]]         no              yes
    [[mcp_servers]]    yes             yes
    [skills]           yes             yes

  Merge rules:
    - Providers are merged by key: a project provider replaces a user provider of the
      same name.
    - MCP servers are merged by name: the project's definition wins.
    - Each [settings] value comes from the project file if it is set there, else from
      the user file, else from its default.
    - [skills] is merged the same way, key by key.
    - Agents and the reply order come only from the project file.
    - The permission rule lists of both files are used together, the user's first.

  The user config holds what is personal and shared by every project: providers and
  their keys, MCP servers you use everywhere, and your preferred settings. The project
  config holds what belongs to one repository: its agents, their reply order, project
  MCP servers and settings that only make sense there. Either file may be missing; zarn
  needs at least one agent, so a project config with one [[agents]] table is required
  for a conversation.

  The home directory is taken from HOME, or from USERPROFILE when HOME is unset. The
  option --config PATH replaces the project config for a conversation; the `zarn
  config` commands always work on the two files named above.

────────────────────────────────────────────────────────────────────────────────
2. CONFIGURATION REFERENCE
────────────────────────────────────────────────────────────────────────────────

─── [settings] ────────────────────────────────────────────────────────────────

  approval_mode = "suggest"            (text, default "suggest")
      How tool calls are approved:
        "suggest"    reading tools run freely; writing, shell and MCP tools need
                     confirmation.
        "auto-edit"  reading and writing tools run freely; shell and MCP tools need
                     confirmation.
        "full-auto"  everything runs without confirmation.

  reply_order = ["alice", "bob"]       (list of agent names, project config only)
      The order in which agents answer a message addressed with @all. Agents that are
      not listed answer after the listed ones, in file order; absent or empty, all
      answer in file order.
      Its first name is also the agent whose model writes compaction summaries when
      no agent is named.

  auto_compact_threshold = 100000      (tokens, default: none)
      When the conversation grows past this many tokens it is compacted into a
      summary. Absent means automatic compaction is off.

  compact_keep_rounds = 3              (integer, default 3)
      The newest conversation rounds that compaction keeps word for word.

  input_history_limit = 1000           (integer, default 1000)
      The most entries kept in the input history (.zarn/history).

  paste_burst_detection = true         (boolean, default true)
      Timing-based paste detection for terminals without bracketed paste.

  worker_threads = 4                   (integer, default 4)
      At least 1. The most threads an agent's own work runs on at once: the tool
      calls of one round that need no confirmation, and the threads grep searches
      a directory with (never more than the processors, nor 8). Agents' replies,
      MCP servers and the terminal are not counted.

  other_agent_role = "user"            (text, default "user")
      How other agents' messages appear in an agent's history: "user" or "assistant".

  agent_to_agent_routing = "immediate" (text, default "immediate")
      "immediate": an agent mentioned by another agent goes to the head of the queue.
      "queued":    it goes to the tail of the queue.

  agent_to_agent_max_rounds = 10       (integer, default 10)
      How many agent-to-agent routings one user message may cause; 0 turns routing off.

  language = "English"                 (text, default: none)
      When set, every system prompt asks the agents to answer in this language.

  restrict_workspace = true            (boolean, default true)
      Confines read_file, write_file, edit_file, glob and grep to the workspace.

  sub_agent_enabled = false            (boolean, default false)
      Loads sub-agent definitions from .zarn/agents/, .agents/agents/ and
      .claude/agents/ and gives the agents the run_agent tool.

  update_check = true                  (boolean, default true)
      The start-up check for a newer version, with its 24-hour cache
      (~/.zarn/version_check.toml).

  Settings from the command line win over both files: --approval-mode replaces
  approval_mode, and --agents NAMES limits the meeting to the named agents, in the
  order of the project config.

─── [settings.retry] ──────────────────────────────────────────────────────────

  max_retries_rate_limit = 3           (integer, default 3)
      Retries after a rate-limit answer (HTTP 429).
  max_retries_server_error = 2         (integer, default 2)
      Retries after a server error (HTTP 5xx).
  backoff_base_secs = 2.0              (seconds, default 2.0)
      The first wait before a rate-limit retry.
  backoff_multiplier = 3.0             (factor, default 3.0)
      Each further rate-limit wait is this many times the one before.
  server_error_interval_secs = 2.0     (seconds, default 2.0)
      The wait before each server-error retry.
  request_timeout_secs = 60            (seconds, default 60)
      How long a request may take until the first response or token.

─── [[allow_rules]] / [[deny_rules]] / [[ask_rules]] (top-level) ──────────────

  Three top-level arrays of tables. For every tool call they are evaluated in the order
  deny, then ask, then allow; the first rule that matches decides.

    tool     (required)  the tool name, such as "shell", "write_file" or "fetch_url"
    pattern  (optional)  what the rule applies to; absent means every call of the tool
    reason   (optional)  shown to the model on deny, to the user on ask

  Pattern syntax by tool:
    shell        a command with * as wildcard, matched against each simple command
    file tools   a glob over the workspace-relative path (read_file, write_file, edit_file)
    fetch_url    a domain suffix ("example.com" also matches "docs.example.com")
    other tools  none (glob, grep, activate_skill, run_agent, MCP tools): a pattern is
                 ignored and the rule applies to every call of the tool

  Examples:
    [[allow_rules]]
    tool = "shell"
    pattern = "cargo test*"

    [[deny_rules]]
    tool = "shell"
    pattern = "rm -rf *"
    reason = "Never delete recursively"

    [[ask_rules]]
    tool = "write_file"
    pattern = "*.lock"
    reason = "Lock files are generated"

    [[allow_rules]]
    tool = "fetch_url"
    pattern = "docs.rs"

  How the rules meet the approval mode: a matching deny rule refuses the call and
  tells the model why; a matching ask rule puts the call to you even in "full-auto";
  a matching allow rule lets the call run without a question even in "suggest". When
  no rule matches, the approval mode decides. Answering "always" at a prompt allows
  the same command, host or tool for the rest of the session.

─── [providers.<name>] ────────────────────────────────────────────────────────

  type = "anthropic"                   (required)
      "openai" (also for OpenAI-compatible services through base_url), "anthropic",
      "google", or "vertex-anthropic" (Claude on Vertex AI).
  api_key = "..."                      (text; discouraged, prefer api_key_env)
      The key itself, stored in the file. A file holding one is saved with mode 0600.
  api_key_env = "ANTHROPIC_API_KEY"    (text)
      The name of the environment variable that holds the key.
  base_url = "https://..."             (text, default: the provider's public endpoint)
      Another endpoint, such as a local OpenAI-compatible server.
  vertex_project = "my-project"        (text, Vertex AI only)
  vertex_location = "us-central1"      (text, Vertex AI only)
  extra_headers = { "X-Team" = "a" }   (table of texts)
      Sent with every chat request, not when listing models. They must not clash with
      the authentication headers.

  Notes by type:
    openai            the OpenAI API, or any compatible server through base_url (a
                      local server, a gateway). Agents choose "chat" (Chat Completions)
                      or "responses" (the Responses API) with api_type.
    anthropic         the Anthropic Messages API.
    google            the Gemini API with an API key, or Vertex AI when
                      vertex_project and vertex_location are set.
    vertex-anthropic  Claude models on Google Vertex AI; the key is a bearer token,
                      and vertex_project and vertex_location are required.

  Keep keys out of files you share: name an environment variable with api_key_env
  and set it in your shell. When api_key is present it decides, and it must not be
  empty; otherwise the variable named by api_key_env must be set and not empty. An
  agent whose provider has no usable key is skipped at start-up with a warning.

─── [[agents]] (project config only) ──────────────────────────────────────────

  name = "claude"                      (required) the name used in @name and #name
  display_name = "Claude"              (required) the name shown in the transcript
  provider = "anthropic"               (required) a key of [providers]
  model = "claude-sonnet-4-6"          (required) the model id
  api_type = "chat"                    ("chat" or "responses", OpenAI only)
  color = "blue"                       (required)
      "red", "green", "yellow", "blue", "magenta", "cyan", "white", "gray" or "grey",
      "dark_gray" or "dark_grey"; anything else shows as white.
  system_prompt = "..."                (text) added to the agent's system prompt
  tools = true                         (boolean, default true) whether it may call tools
  enable_web_search = false            (boolean, default false) the provider's web search
  enable_thinking = false              (boolean, default false) extended thinking
  thinking_effort = "medium"           ("low", "medium", "high", "xhigh" or "max"; used
                                        only with thinking)

  [agents.sampling]                    (optional sub-table)
    temperature        0.0 to 2.0 (Anthropic: 0.0 to 1.0)
    top_p              0.0 to 1.0
    top_k              integer (Anthropic and Google)
    max_tokens         integer, the longest answer
    frequency_penalty  -2.0 to 2.0 (OpenAI)
    presence_penalty   -2.0 to 2.0 (OpenAI)
    stop_sequences     list of texts

  Address an agent with @name (it answers), @all (every agent, in reply order) or
  #name (a whisper that only the named agents see). Agents may address each other
  with @name in their answers; see agent_to_agent_routing. Each agent keeps its own
  model, colour and options, so one meeting can mix providers freely.

─── [[mcp_servers]] ───────────────────────────────────────────────────────────

  name = "files"                       (required)
  stdio transport:
    command = "npx"                    the program to start
    args = ["-y", "server"]            (default empty)
    env = { TOKEN = "$MY_TOKEN" }      values beginning with "$" name a variable
  HTTP transport:
    url = "http://localhost:8080/mcp"
    headers = { Authorization = "Bearer ..." }
  trust = "confirm"                    (default "confirm")
      "auto" skips approval for the server's tools; "confirm" applies the approval mode.

  Each server is started when a conversation begins; its tools appear to the agents
  with names beginning with "mcp_". A server that cannot be started is reported once
  and the conversation goes on without its tools. Rules may name MCP tools as well.

─── [skills] ──────────────────────────────────────────────────────────────────

  enabled = true                       (boolean, default true)
  extra_paths = []                     (list of folders, default empty)
      Further folders to scan for skills (SKILL.md).

  Skills are folders holding a SKILL.md file with a name and a description in its
  front matter. They are found under .zarn/skills/, .agents/skills/ and
  .claude/skills/ in the project and in the home directory, and in the extra paths.
  An agent activates a skill with the activate_skill tool when a task matches it.
  Only the names and descriptions of the skills are part of the system prompt; the
  full instructions are loaded when a skill is activated, so many skills cost
  only very little context.

────────────────────────────────────────────────────────────────────────────────
3. EXAMPLE CONFIGURATIONS
────────────────────────────────────────────────────────────────────────────────

─── User config (~/.zarn/settings.toml) ───────────────────────────────────────

  [settings]
  approval_mode = "suggest"
  language = "English"

  [providers.anthropic]
  type = "anthropic"
  api_key_env = "ANTHROPIC_API_KEY"

  [providers.openai]
  type = "openai"
  api_key_env = "OPENAI_API_KEY"

  [providers.google]
  type = "google"
  api_key_env = "GOOGLE_API_KEY"

  [providers.vertex]
  type = "vertex-anthropic"
  api_key_env = "VERTEX_ANTHROPIC_API_KEY"
  vertex_project = "my-project"
  vertex_location = "global"

─── Project config (.zarn/settings.toml) ──────────────────────────────────────

  [settings]
  reply_order = ["claude", "gpt"]

  [[agents]]
  name = "claude"
  display_name = "Claude"
  provider = "anthropic"
  model = "claude-sonnet-4-6"
  color = "blue"
  enable_thinking = true

  [[agents]]
  name = "gpt"
  display_name = "GPT"
  provider = "openai"
  model = "gpt-5.5"
  color = "green"

────────────────────────────────────────────────────────────────────────────────
4. CLI COMMANDS
────────────────────────────────────────────────────────────────────────────────

  zarn config init [--user | --project]
      Interactive set-up. Without flags it creates whichever settings file is missing:
      first the providers of the user config, then the agents of the project config.
      --user and --project limit it to one level.
      The project half offers a Smart Preset, which lists the models of every
      provider with a key and builds one or three agents from your choices, and a
      Manual Setup, which asks for each agent in turn.

  zarn config add provider | agent
      Adds a provider to the user config, or an agent to the project config (and to its
      reply order), keeping the rest of the file as it was.

  zarn config del provider | agent
      Deletes a provider from the user config, or an agent from the project config (and
      from its reply order), after a confirmation.

  zarn config list providers | agents
      Lists the providers of the user config with their key method, or the agents of
      the project config with the reply order.

  zarn config doctor
      Checks both files, the API keys, the agents' providers and the MCP servers'
      commands, and says whether the configuration is ready.

  zarn config help
      Prints this manual.

  Every command reads the files afresh and changes them only through the settings
  editor, which keeps comments, spacing and the order of everything it does not
  touch. A file is written to a temporary file first and then renamed over the old
  one, so an interrupted write never leaves half a file behind.

  Exit codes: 0 when the command completed (also when there was nothing to do or you
  answered no), 1 when it failed (the reason follows "Error: " on standard error), and
  130 when you pressed Ctrl-C at a prompt. The prompts are drawn on standard error and
  need a terminal; without one the command fails with "not a terminal".

  A typical start:
    zarn config init        create both files, answering the questions
    zarn config doctor      check that every agent has a provider and a key
    zarn                    start a meeting in the current project

  To change a file later, run `zarn config add` or `zarn config del`, or edit the TOML
  by hand: zarn reads it again at every start.

)MANUAL";

// Reads no settings and touches nothing in the context but the console, so a missing or malformed
// settings file does not stop the manual from being shown. The empty braces build an Outcome that
// holds success; no path here returns a CommandError.
Outcome<> run_help(Context& context) {
  // The view is passed on as stored, with no wrapping or substitution at this point. Line breaks,
  // indentation and the ruled headings are all part of the text, as are the newline before the
  // title and the empty line at the end, so none of them is added here.
  context.console.out(CONFIG_MANUAL);
  return {};
}

}  // namespace zarn::cli::config_cmd
