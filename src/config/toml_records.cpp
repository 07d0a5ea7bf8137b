/*
 * Tells the TOML reader how to fill each settings record: the key names, the members they go to,
 * and which keys may be missing. Each toml_reader overload builds its description on the first
 * call in a function-local static and returns a reference to it, so the description is built once,
 * even with several threads, and stays valid for later callers. A field that is itself a record is
 * read through the overload for its own type. The order of the field calls is the order of values
 * in the array form, so moving one changes what such files mean.
 */
#include "config/toml_records.hpp"

namespace zarn::config {

// Optional fields stay empty when a table omits them but must be given in the array form;
// `defaulted` fields may be left out of both.
using toml::defaulted;

// With each field defaulted, a table may name just one key and an array may stop early: `[9]` sets
// max_retries_rate_limit to 9 and leaves request_timeout_secs at 60.
const toml::RecordReader<RetryConfig>& toml_reader(std::type_identity<RetryConfig>) {
  static const auto reader = toml::RecordReader<RetryConfig>("RetryConfig")
      .field("max_retries_rate_limit", &RetryConfig::max_retries_rate_limit, defaulted)
      .field("max_retries_server_error", &RetryConfig::max_retries_server_error, defaulted)
      .field("backoff_base_secs", &RetryConfig::backoff_base_secs, defaulted)
      .field("backoff_multiplier", &RetryConfig::backoff_multiplier, defaulted)
      .field("server_error_interval_secs", &RetryConfig::server_error_interval_secs, defaulted)
      .field("request_timeout_secs", &RetryConfig::request_timeout_secs, defaulted);
  return reader;
}

namespace {

// The fields UserSettings and RawSettings share, with reply_order slotted in second for the
// project file.
template <typename S>
toml::RecordReader<S> settings_reader(std::string_view name) {
  // The name appears in length errors, as in `expected struct RawSettings with 15 elements`.
  auto reader = toml::RecordReader<S>(name);
  reader.field("approval_mode", &S::approval_mode);
  // UserSettings has no such member, so the condition is false for it and the call is discarded at
  // compile time. The call has to stay between its neighbours: RawSettings then gets 15 fields
  // with reply_order second, and UserSettings gets 14.
  if constexpr (requires { &S::reply_order; }) reader.field("reply_order", &S::reply_order);
  reader.field("auto_compact_threshold", &S::auto_compact_threshold)
      .field("compact_keep_rounds", &S::compact_keep_rounds)
      .field("input_history_limit", &S::input_history_limit)
      .field("paste_burst_detection", &S::paste_burst_detection)
      .field("worker_threads", &S::worker_threads)
      .field("other_agent_role", &S::other_agent_role)
      .field("retry", &S::retry)
      .field("agent_to_agent_routing", &S::agent_to_agent_routing)
      .field("agent_to_agent_max_rounds", &S::agent_to_agent_max_rounds)
      .field("language", &S::language)
      .field("restrict_workspace", &S::restrict_workspace)
      .field("sub_agent_enabled", &S::sub_agent_enabled)
      .field("update_check", &S::update_check);
  return reader;
}

}  // namespace

const toml::RecordReader<UserSettings>& toml_reader(std::type_identity<UserSettings>) {
  static const auto reader = settings_reader<UserSettings>("UserSettings");
  return reader;
}

const toml::RecordReader<RawSettings>& toml_reader(std::type_identity<RawSettings>) {
  static const auto reader = settings_reader<RawSettings>("RawSettings");
  return reader;
}

// None of the seven is defaulted. A table may still give just `temperature`, as the members are
// optionals, but an array has to supply all seven values.
const toml::RecordReader<SamplingConfig>& toml_reader(std::type_identity<SamplingConfig>) {
  static const auto reader = toml::RecordReader<SamplingConfig>("SamplingConfig")
      .field("temperature", &SamplingConfig::temperature)
      .field("top_p", &SamplingConfig::top_p)
      .field("top_k", &SamplingConfig::top_k)
      .field("max_tokens", &SamplingConfig::max_tokens)
      .field("frequency_penalty", &SamplingConfig::frequency_penalty)
      .field("presence_penalty", &SamplingConfig::presence_penalty)
      .field("stop_sequences", &SamplingConfig::stop_sequences);
  return reader;
}

// `name`, `display_name`, `provider`, `model` and `color` must be present, since they are neither
// optional nor defaulted. When model and color are both missing, the error names model, which
// comes earlier in this list.
const toml::RecordReader<AgentConfig>& toml_reader(std::type_identity<AgentConfig>) {
  static const auto reader = toml::RecordReader<AgentConfig>("AgentConfig")
      .field("name", &AgentConfig::name)
      .field("display_name", &AgentConfig::display_name)
      .field("provider", &AgentConfig::provider)
      .field("model", &AgentConfig::model)
      .field("api_type", &AgentConfig::api_type)
      .field("color", &AgentConfig::color)
      .field("system_prompt", &AgentConfig::system_prompt)
      .field("tools", &AgentConfig::tools, defaulted)
      .field("enable_web_search", &AgentConfig::enable_web_search, defaulted)
      .field("sampling", &AgentConfig::sampling)
      .field("enable_thinking", &AgentConfig::enable_thinking, defaulted)
      .field("thinking_effort", &AgentConfig::thinking_effort);
  return reader;
}

// `type` is the one key a table must have. extra_headers is marked defaulted on top of being
// optional, which lets the array form stop after six values; five are refused because
// vertex_location has to be given there.
const toml::RecordReader<ProviderConfig>& toml_reader(std::type_identity<ProviderConfig>) {
  static const auto reader = toml::RecordReader<ProviderConfig>("ProviderConfig")
      .field("type", &ProviderConfig::type)
      .field("api_key", &ProviderConfig::api_key)
      .field("api_key_env", &ProviderConfig::api_key_env)
      .field("base_url", &ProviderConfig::base_url)
      .field("vertex_project", &ProviderConfig::vertex_project)
      .field("vertex_location", &ProviderConfig::vertex_location)
      .field("extra_headers", &ProviderConfig::extra_headers, defaulted);
  return reader;
}

// A table needs only `name`. `args` is a plain vector, so without `defaulted` a server that takes
// no arguments would have to write an empty list.
const toml::RecordReader<McpServerConfig>& toml_reader(std::type_identity<McpServerConfig>) {
  static const auto reader = toml::RecordReader<McpServerConfig>("McpServerConfig")
      .field("name", &McpServerConfig::name)
      .field("command", &McpServerConfig::command)
      .field("args", &McpServerConfig::args, defaulted)
      .field("env", &McpServerConfig::env)
      .field("url", &McpServerConfig::url)
      .field("headers", &McpServerConfig::headers)
      .field("trust", &McpServerConfig::trust);
  return reader;
}

// Both fields may be left out, so a bare `[skills]` yields enabled = true and no extra paths.
const toml::RecordReader<SkillsConfig>& toml_reader(std::type_identity<SkillsConfig>) {
  static const auto reader = toml::RecordReader<SkillsConfig>("SkillsConfig")
      .field("enabled", &SkillsConfig::enabled, defaulted)
      .field("extra_paths", &SkillsConfig::extra_paths, defaulted);
  return reader;
}

// A rule table must name its `tool`, or reading fails; pattern and reason stay empty when omitted.
const toml::RecordReader<PermissionRule>& toml_reader(std::type_identity<PermissionRule>) {
  static const auto reader = toml::RecordReader<PermissionRule>("PermissionRule")
      .field("tool", &PermissionRule::tool)
      .field("pattern", &PermissionRule::pattern)
      .field("reason", &PermissionRule::reason);
  return reader;
}

// All seven fields are defaulted, so an empty file reads as a complete, empty UserConfig. There is
// no `agents` field, because agents are read from the project file alone.
const toml::RecordReader<UserConfig>& toml_reader(std::type_identity<UserConfig>) {
  static const auto reader = toml::RecordReader<UserConfig>("UserConfig")
      .field("settings", &UserConfig::settings, defaulted)
      .field("providers", &UserConfig::providers, defaulted)
      .field("mcp_servers", &UserConfig::mcp_servers, defaulted)
      .field("skills", &UserConfig::skills, defaulted)
      .field("allow_rules", &UserConfig::allow_rules, defaulted)
      .field("deny_rules", &UserConfig::deny_rules, defaulted)
      .field("ask_rules", &UserConfig::ask_rules, defaulted);
  return reader;
}

// Has the user file's keys plus `agents`, with [settings] read as RawSettings. `agents` fills a
// vector, so a single-bracket `[agents]` table fails with `expected a sequence`.
const toml::RecordReader<ProjectConfig>& toml_reader(std::type_identity<ProjectConfig>) {
  static const auto reader = toml::RecordReader<ProjectConfig>("ProjectConfig")
      .field("settings", &ProjectConfig::settings, defaulted)
      .field("agents", &ProjectConfig::agents, defaulted)
      .field("providers", &ProjectConfig::providers, defaulted)
      .field("mcp_servers", &ProjectConfig::mcp_servers, defaulted)
      .field("skills", &ProjectConfig::skills, defaulted)
      .field("allow_rules", &ProjectConfig::allow_rules, defaulted)
      .field("deny_rules", &ProjectConfig::deny_rules, defaulted)
      .field("ask_rules", &ProjectConfig::ask_rules, defaulted);
  return reader;
}

}  // namespace zarn::config
