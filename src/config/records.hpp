/*
 * Plain data records for the settings files, in three stages: what the user file says, what the
 * project file says, and the merged result. The TOML readers fill UserConfig and ProjectConfig,
 * and merging turns the pair into a LoadedConfig, whose Settings holds plain values for most of
 * what the raw records keep as optionals. An empty optional means the key was not written, which a
 * default value could not show. Initializers double as defaults for keys the readers allow to be
 * left out.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/enums.hpp"

namespace zarn::config {

// [settings.retry]; a present table is completed key by key with these defaults.
struct RetryConfig {
  // Field order matters to code that builds the record by position, such as RetryConfig{3, 2, 5.0,
  // 3.0, 2.0, 60}, where only the third value, backoff_base_secs, differs from the defaults.
  std::uint32_t max_retries_rate_limit = 3;
  std::uint32_t max_retries_server_error = 2;
  double backoff_base_secs = 2.0;
  double backoff_multiplier = 3.0;
  double server_error_interval_secs = 2.0;
  std::uint64_t request_timeout_secs = 60;

  bool operator==(const RetryConfig&) const = default;
};

// [settings] of the user file: every key optional, defaults come with the merge.
struct UserSettings {
  // The optionals keep an absent `worker_threads` distinct from a written `worker_threads = 4`,
  // although 4 is also the default in Settings.
  std::optional<ApprovalMode> approval_mode;
  std::optional<std::uint32_t> auto_compact_threshold;
  std::optional<std::uint64_t> compact_keep_rounds;
  std::optional<std::uint64_t> input_history_limit;
  std::optional<bool> paste_burst_detection;
  std::optional<std::uint64_t> worker_threads;
  std::optional<OtherAgentRole> other_agent_role;
  std::optional<RetryConfig> retry;
  std::optional<AgentRouting> agent_to_agent_routing;
  std::optional<std::uint32_t> agent_to_agent_max_rounds;
  std::optional<std::string> language;
  std::optional<bool> restrict_workspace;
  std::optional<bool> sub_agent_enabled;
  std::optional<bool> update_check;
};

// [settings] of the project file: the user fields with reply_order second.
struct RawSettings {
  std::optional<ApprovalMode> approval_mode;
  // Has no counterpart in UserSettings. Its second place counts in the array form of [settings],
  // which takes values by position and expects 15 of them.
  std::optional<std::vector<std::string>> reply_order;
  std::optional<std::uint32_t> auto_compact_threshold;
  std::optional<std::uint64_t> compact_keep_rounds;
  std::optional<std::uint64_t> input_history_limit;
  std::optional<bool> paste_burst_detection;
  std::optional<std::uint64_t> worker_threads;
  std::optional<OtherAgentRole> other_agent_role;
  std::optional<RetryConfig> retry;
  std::optional<AgentRouting> agent_to_agent_routing;
  std::optional<std::uint32_t> agent_to_agent_max_rounds;
  std::optional<std::string> language;
  std::optional<bool> restrict_workspace;
  std::optional<bool> sub_agent_enabled;
  std::optional<bool> update_check;
};

// No value is preset: a key left out stays empty, while `stop_sequences = []` is present but
// empty.
struct SamplingConfig {
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<std::uint32_t> top_k;
  std::optional<std::uint32_t> max_tokens;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  std::optional<std::vector<std::string>> stop_sequences;

  bool operator==(const SamplingConfig&) const = default;
};

struct AgentConfig {
  // In a validated configuration names are unique and none of them is "all".
  std::string name;
  std::string display_name;
  // Once validated, this is "builtin" or a key of the merged provider map.
  std::string provider;
  std::string model;
  std::optional<ApiType> api_type;
  std::string color;
  std::optional<std::string> system_prompt;
  bool tools = true;
  bool enable_web_search = false;
  std::optional<SamplingConfig> sampling;
  bool enable_thinking = false;
  std::optional<ThinkingEffort> thinking_effort;
};

using StringMap = std::map<std::string, std::string>;

struct ProviderConfig {
  // The initializer serves records built in code; a provider table in a file must give `type`, or
  // reading fails.
  ProviderType type = ProviderType::OpenAi;
  std::optional<std::string> api_key;
  std::optional<std::string> api_key_env;
  std::optional<std::string> base_url;
  std::optional<std::string> vertex_project;
  std::optional<std::string> vertex_location;
  std::optional<StringMap> extra_headers;
};

struct McpServerConfig {
  std::string name;
  std::optional<std::string> command;
  // Needs no optional: when the file leaves it out, the list is simply empty.
  std::vector<std::string> args;
  std::optional<StringMap> env;
  std::optional<std::string> url;
  std::optional<StringMap> headers;
  std::optional<TrustLevel> trust;  // absent behaves as Confirm
};

struct SkillsConfig {
  bool enabled = true;
  std::vector<std::string> extra_paths;
};

struct PermissionRule {
  std::string tool;
  std::optional<std::string> pattern;
  std::optional<std::string> reason;
};

using ProviderMap = std::map<std::string, ProviderConfig>;

// The whole user file, read leniently.
struct UserConfig {
  UserSettings settings;
  ProviderMap providers;
  std::vector<McpServerConfig> mcp_servers;
  // Empty when the file has no [skills] table, which differs from a table with nothing in it.
  // LoadedConfig holds the resolved value.
  std::optional<SkillsConfig> skills;
  std::vector<PermissionRule> allow_rules;
  std::vector<PermissionRule> deny_rules;
  std::vector<PermissionRule> ask_rules;
};

// The whole project file, read strictly.
struct ProjectConfig {
  RawSettings settings;
  std::vector<AgentConfig> agents;
  ProviderMap providers;
  std::vector<McpServerConfig> mcp_servers;
  std::optional<SkillsConfig> skills;
  std::vector<PermissionRule> allow_rules;
  std::vector<PermissionRule> deny_rules;
  std::vector<PermissionRule> ask_rules;
};

// The merged [settings] with every default applied.
struct Settings {
  ApprovalMode approval_mode = ApprovalMode::Suggest;
  // May still be empty after the merge; fill_reply_order completes it so that each agent's name
  // appears.
  std::vector<std::string> reply_order;
  // Stays optional here because it has no built-in default; the same goes for `language`.
  std::optional<std::uint32_t> auto_compact_threshold;
  std::uint64_t compact_keep_rounds = 3;
  std::uint64_t input_history_limit = 1000;
  bool paste_burst_detection = true;
  // Validation leaves this above 0.
  std::uint64_t worker_threads = 4;
  OtherAgentRole other_agent_role = OtherAgentRole::User;
  RetryConfig retry;
  AgentRouting agent_to_agent_routing = AgentRouting::Immediate;
  std::uint32_t agent_to_agent_max_rounds = 10;
  std::optional<std::string> language;
  bool restrict_workspace = true;
  bool sub_agent_enabled = false;
  bool update_check = true;
};

// The three rule lists of the merged configuration, in file order (the user's first), which
// every agent and run carries together.
struct PermissionRules {
  std::vector<PermissionRule> allow;
  std::vector<PermissionRule> deny;
  std::vector<PermissionRule> ask;

  bool operator==(const PermissionRules&) const = default;
};

// Comes out of merge_configs, is checked by apply_overrides_and_validate, and then gets its full
// reply order from fill_reply_order.
struct LoadedConfig {
  Settings settings;
  ProviderMap providers;
  std::vector<AgentConfig> agents;
  std::vector<McpServerConfig> mcp_servers;
  SkillsConfig skills;
  PermissionRules rules;
};

}  // namespace zarn::config
