/*
 * Turns the user's and the project's settings files into one checked configuration.
 * load_and_validate_config reads both texts, gathers deprecated-key warnings, joins the records in
 * merge_configs and passes the result to apply_overrides_and_validate, which edits it in place
 * before checking it. Failures travel back as LoadError values, and the first one found ends the
 * load. The order matters: command-line choices are applied before the agent checks, so agents
 * they remove are not validated. fill_reply_order is a separate step that the loader does not
 * call, for use on a configuration that has already loaded.
 */
#include "config/load.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "config/paths.hpp"
#include "config/raw.hpp"
#include "platform/fs/error_text.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/whitespace.hpp"

namespace zarn::config {
namespace {

using platform::fs::display_path;

namespace fs = std::filesystem;
namespace log = platform::log;

// Returned directly as a LoadError, so unlike the messages built by validation() it carries no
// "config validation error: " prefix.
constexpr std::string_view kNoAgents =
    "No agents configured. Run `zarn config init` to set up a provider and agents,\n"
    "or write .zarn/settings.toml yourself (`zarn config help` shows the format).";

// Matched as plain substrings, "\\d" being a backslash followed by d. The order decides which
// token is reported when a pattern holds several. A lone "." is not listed, so a pattern such as
// "cat notes.txt" passes.
constexpr std::array<std::string_view, 8> kRegexLikeTokens{".+", "\\d", "[", "]", "{", "}", "^", "$"};

// The longest delay a setting may ask for; beyond it a sleep or deadline would overflow.
constexpr double kMaxSettingSeconds = 365.0 * 24 * 3600;

std::string in_quotes(std::string_view text) {
  std::string quoted = "\"";
  quoted += text;
  quoted += '"';
  return quoted;
}

// Going through ConfigError is what puts "config validation error: " in front of the text, so
// callers pass the bare message.
LoadError validation(std::string message) {
  return config_error_into_app_error(ConfigError::validation(std::move(message)));
}

// The chosen value is taken whole. For a struct such as the retry settings this means the fields
// of the two files are not mixed.
template <typename T>
T pick(const std::optional<T>& project, const std::optional<T>& user, T fallback) {
  if (project) return *project;
  if (user) return *user;
  return fallback;
}

// For settings without a default: when neither file sets one, the result stays empty and later
// code can still tell that it was unset.
template <typename T>
std::optional<T> pick_optional(const std::optional<T>& project, const std::optional<T>& user) {
  return project ? project : user;
}

// The Settings object starts with its built-in defaults, and each pick() reads the default from
// the very field it then overwrites. A new setting needs its own line here, or values from the
// files never reach the merged result.
Settings merge_settings(const UserSettings& user, const RawSettings& project) {
  Settings s;
  s.approval_mode = pick(project.approval_mode, user.approval_mode, s.approval_mode);
  // Taken from the project alone, because the agents it names also come only from the project
  // file.
  s.reply_order = project.reply_order.value_or(std::vector<std::string>{});
  s.auto_compact_threshold = pick_optional(project.auto_compact_threshold, user.auto_compact_threshold);
  s.compact_keep_rounds = pick(project.compact_keep_rounds, user.compact_keep_rounds, s.compact_keep_rounds);
  s.input_history_limit = pick(project.input_history_limit, user.input_history_limit, s.input_history_limit);
  s.paste_burst_detection =
      pick(project.paste_burst_detection, user.paste_burst_detection, s.paste_burst_detection);
  s.worker_threads = pick(project.worker_threads, user.worker_threads, s.worker_threads);
  s.other_agent_role = pick(project.other_agent_role, user.other_agent_role, s.other_agent_role);
  // A project retry table replaces the user's completely: if the project sets only
  // request_timeout_secs, a max_retries_rate_limit from the user file is dropped and the default
  // applies.
  s.retry = pick(project.retry, user.retry, s.retry);
  s.agent_to_agent_routing =
      pick(project.agent_to_agent_routing, user.agent_to_agent_routing, s.agent_to_agent_routing);
  s.agent_to_agent_max_rounds =
      pick(project.agent_to_agent_max_rounds, user.agent_to_agent_max_rounds, s.agent_to_agent_max_rounds);
  s.language = pick_optional(project.language, user.language);
  s.restrict_workspace = pick(project.restrict_workspace, user.restrict_workspace, s.restrict_workspace);
  s.sub_agent_enabled = pick(project.sub_agent_enabled, user.sub_agent_enabled, s.sub_agent_enabled);
  s.update_check = pick(project.update_check, user.update_check, s.update_check);
  return s;
}

template <typename T>
std::vector<T> concat(const std::vector<T>& first, const std::vector<T>& second) {
  std::vector<T> out = first;
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

// Returns at least one name, even for empty text. Empty pieces are kept so that the caller rejects
// them: "a," gives "a" and "", and the empty name then fails as an unknown agent.
std::vector<std::string> split_agents_option(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // For " b , a" the first comma is at index 3, so the first piece is " b "; start becomes 4 and
    // the last piece runs to the end of the text. Trimming leaves "b" and "a".
    const std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    names.emplace_back(platform::text::trim(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

bool has_agent(const std::vector<AgentConfig>& agents, std::string_view name) {
  return std::any_of(agents.begin(), agents.end(), [&](const AgentConfig& a) { return a.name == name; });
}

// Every requested name is looked up before anything is removed, so a failure leaves the
// configuration unchanged.
[[nodiscard]] std::expected<void, LoadError> apply_agents_filter(LoadedConfig& config, std::string_view text) {
  const auto requested = split_agents_option(text);
  for (const auto& name : requested) {
    if (!has_agent(config.agents, name)) {
      return std::unexpected(validation("unknown agent specified via --agents: " + in_quotes(name)));
    }
  }
  // Erasing keeps the remaining agents in file order; only reply_order follows the order of the
  // option. Two agents sharing a requested name both stay, and check_agent_names reports them
  // afterwards.
  std::erase_if(config.agents, [&](const AgentConfig& a) {
    return std::find(requested.begin(), requested.end(), a.name) == requested.end();
  });
  config.settings.reply_order = requested;
  return {};
}

// Each name is compared with the ones before it, so a duplicate is reported when its second
// occurrence is reached.
[[nodiscard]] std::expected<void, LoadError> check_agent_names(const std::vector<AgentConfig>& agents) {
  for (std::size_t i = 0; i < agents.size(); ++i) {
    const std::string& name = agents[i].name;
    if (name == "all") {
      return std::unexpected(validation("agent name \"all\" is reserved and cannot be used"));
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (agents[j].name == name) {
        return std::unexpected(validation("duplicate agent name: " + in_quotes(name)));
      }
    }
  }
  return {};
}

// The label is the name of the rule table and opens the message, so the reader knows which of the
// three lists to correct.
[[nodiscard]] std::expected<void, LoadError> check_rules(std::string_view label, const std::vector<PermissionRule>& rules,
                                                         const RuleTools& tools) {
  for (const auto& rule : rules) {
    // The comparison is exact, so "Shell" is refused where "shell" is known. For MCP tools only
    // the prefix is checked; the rest of the name is not compared with the configured servers.
    const bool known = rule.tool.starts_with("mcp_") || std::ranges::find(tools.known, rule.tool) != tools.known.end();
    if (!known) {
      std::string names;
      // Each name brings its own trailing ", ", which lets the list run straight into "or mcp_*
      // prefix".
      for (std::string_view name : tools.known) names.append(name).append(", ");
      return std::unexpected(validation(std::string(label) + ": unknown tool name " + in_quotes(rule.tool) +
                                        ". Known tools: " + names + "or mcp_* prefix"));
    }
    // Patterns of other tools are not examined, and a shell rule without a pattern has nothing to
    // examine.
    if (rule.tool != tools.shell || !rule.pattern) continue;
    // The search goes token by token, not from left to right through the pattern: "ls $ .+" is
    // reported for ".+", which precedes "$" in the table.
    for (std::string_view token : kRegexLikeTokens) {
      if (rule.pattern->find(token) == std::string::npos) continue;
      return std::unexpected(validation(
          std::string(label) + ": shell pattern " + in_quotes(*rule.pattern) +
          " contains regex-like syntax " + in_quotes(token) +
          ". Shell patterns use '*' wildcards, not regex. Use '*' for any-character matching."));
    }
  }
  return {};
}

// Infinity and NaN are refused along with negative values; 0 and the limit itself pass. The
// 31536000 in the message is kMaxSettingSeconds written out (365 * 24 * 3600), so the two must
// change together.
[[nodiscard]] std::expected<void, LoadError> check_seconds(std::string_view key, double value) {
  if (std::isfinite(value) && value >= 0.0 && value <= kMaxSettingSeconds) return {};
  return std::unexpected(validation("settings.retry." + std::string(key) +
                                    " must be a finite number of seconds from 0 to 31536000"));
}

// Settings that feed sleeps, deadlines and thread counts must be usable as such.
[[nodiscard]] std::expected<void, LoadError> check_numeric_settings(const Settings& s) {
  if (s.worker_threads == 0) {
    return std::unexpected(validation("settings.worker_threads must be at least 1"));
  }
  if (auto r = check_seconds("backoff_base_secs", s.retry.backoff_base_secs); !r) return r;
  if (auto r = check_seconds("server_error_interval_secs", s.retry.server_error_interval_secs); !r) return r;
  const double m = s.retry.backoff_multiplier;
  if (!std::isfinite(m) || m < 0.0) {
    return std::unexpected(
        validation("settings.retry.backoff_multiplier must be a finite number of at least 0"));
  }
  // The limit is a whole number, so the cast loses nothing and very large integers are compared
  // without rounding to double.
  if (s.retry.request_timeout_secs > static_cast<std::uint64_t>(kMaxSettingSeconds)) {
    return std::unexpected(
        validation("settings.retry.request_timeout_secs must be at most 31536000 seconds"));
  }
  return {};
}

// stat looks at the target of a symbolic link, so a link whose target is gone counts as absent. A
// directory counts as present and goes on to the reader.
bool exists_following_links(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

LoadError config_error_into_app_error(const ConfigError& error) { return {error.message()}; }

LoadError config_load_context(const fs::path& path, const ConfigError& error) {
  return {"Failed to load " + display_path(path) + ": " + error.message()};
}

// Each section has its own rule: providers and MCP servers are replaced by name, settings are
// chosen key by key, rules are added together, and agents come from the project only.
LoadedConfig merge_configs(const UserConfig& user, const ProjectConfig& project) {
  LoadedConfig merged;
  merged.providers = user.providers;
  // The whole record is replaced, so a user's api_key does not carry over to a project provider of
  // the same name.
  for (const auto& [name, provider] : project.providers) merged.providers.insert_or_assign(name, provider);
  // User servers that the project does not redefine come first, then all of the project's. With
  // user servers s and t and a project server s, the result is t followed by the project's s.
  for (const auto& server : user.mcp_servers) {
    const bool shadowed = std::any_of(project.mcp_servers.begin(), project.mcp_servers.end(),
                                      [&](const McpServerConfig& p) { return p.name == server.name; });
    if (!shadowed) merged.mcp_servers.push_back(server);
  }
  merged.mcp_servers.insert(merged.mcp_servers.end(), project.mcp_servers.begin(), project.mcp_servers.end());
  merged.settings = merge_settings(user.settings, project.settings);
  merged.skills = pick(project.skills, user.skills, SkillsConfig{});
  // Both lists are kept in full, user rules ahead of project rules; a project cannot remove a rule
  // the user has set.
  merged.rules.allow = concat(user.allow_rules, project.allow_rules);
  merged.rules.deny = concat(user.deny_rules, project.deny_rules);
  merged.rules.ask = concat(user.ask_rules, project.ask_rules);
  merged.agents = project.agents;
  return merged;
}

[[nodiscard]] std::expected<void, LoadError> apply_overrides_and_validate(LoadedConfig& config,
                                                                          const LoadOverrides& overrides,
                                                                          const RuleTools& rule_tools) {
  // Must come before the checks below. It also replaces a reply_order from the file, which could
  // otherwise name agents that the filter has just removed.
  if (overrides.agents) {
    if (auto r = apply_agents_filter(config, *overrides.agents); !r) return r;
  }
  if (overrides.approval_mode) {
    const auto mode = enum_from_text<ApprovalMode>(*overrides.approval_mode);
    if (!mode) {
      return std::unexpected(validation("invalid approval mode " + in_quotes(*overrides.approval_mode) +
                                        ": valid options are suggest, auto-edit, full-auto"));
    }
    config.settings.approval_mode = *mode;
  }
  if (auto r = check_agent_names(config.agents); !r) return r;
  for (const auto& entry : config.settings.reply_order) {
    if (!has_agent(config.agents, entry)) {
      return std::unexpected(validation("reply_order references unknown agent: " + in_quotes(entry)));
    }
  }
  // "builtin" needs no entry among the providers; any other name must exist in the merged map,
  // from either file.
  for (const auto& agent : config.agents) {
    if (agent.provider != "builtin" && !config.providers.contains(agent.provider)) {
      return std::unexpected(validation("agent " + in_quotes(agent.name) + " references unknown provider: " +
                                        in_quotes(agent.provider)));
    }
  }
  if (auto r = check_rules("allow_rules", config.rules.allow, rule_tools); !r) return r;
  if (auto r = check_rules("deny_rules", config.rules.deny, rule_tools); !r) return r;
  if (auto r = check_rules("ask_rules", config.rules.ask, rule_tools); !r) return r;
  if (auto r = check_numeric_settings(config.settings); !r) return r;
  // Checked last, so a file that has no agents but also holds a bad rule or setting reports that
  // problem first.
  if (config.agents.empty()) return std::unexpected(LoadError{std::string(kNoAgents)});
  return {};
}

[[nodiscard]] std::expected<LoadResult, LoadError> load_and_validate_config(const fs::path& cwd,
                                                                            const LoadOverrides& overrides,
                                                                            const RuleTools& rule_tools) {
  LoadResult result;
  // No failure is handled here: a user file that does not parse yields an empty configuration, and
  // loading goes on with the project file.
  const UserFile user_file = load_user_config();
  const UserConfig& user = user_file.config;
  if (user_file.text) {
    auto warnings = scan_deprecated_keys(*user_file.text);
    result.warnings.insert(result.warnings.end(), warnings.begin(), warnings.end());
  }

  // An explicit path stands in for the project file only; the user file is still read.
  const fs::path project_path = overrides.config_path.value_or(dot_directory(cwd) / kSettingsFile);
  ProjectConfig project;
  // A missing file is an error only when it was asked for by path. Otherwise the empty project
  // goes on through the merge and, having no agents, is stopped by validation.
  if (!exists_following_links(project_path)) {
    if (overrides.config_path) {
      return std::unexpected(LoadError{"Config file not found: " + display_path(project_path)});
    }
    log::info("zarn", "Config file not found, using defaults");
  } else {
    log::info("zarn", "Loading config", {{"path", log::display(display_path(project_path))}});
    const auto text = read_utf8_file(project_path);
    if (!text) return std::unexpected(config_load_context(project_path, ConfigError::read(text.error())));
    // The scan works on the raw text and does not depend on parsing. If parsing then fails, the
    // warnings are lost with the result, since only the error is returned.
    auto warnings = scan_deprecated_keys(*text);
    result.warnings.insert(result.warnings.end(), warnings.begin(), warnings.end());
    auto parsed = parse_project_config(*text);
    if (!parsed) return std::unexpected(config_load_context(project_path, parsed.error()));
    project = std::move(*parsed);
  }

  result.config = merge_configs(user, project);
  if (auto r = apply_overrides_and_validate(result.config, overrides, rule_tools); !r) {
    return std::unexpected(r.error());
  }
  log::info("zarn", "Config loaded",
            {{"agents", static_cast<std::uint64_t>(result.config.agents.size())},
             {"approval_mode", log::display(std::string(to_text(result.config.settings.approval_mode)))}});
  return result;
}

// With agents a and b and the order "b", the order becomes "b", "a" and "a" is returned. A second
// call finds nothing missing and returns an empty list.
std::vector<std::string> fill_reply_order(LoadedConfig& config) {
  std::vector<std::string> appended;
  auto& order = config.settings.reply_order;
  // Has to be read before the loop, which itself makes the order non-empty.
  const bool given = !order.empty();
  for (const auto& agent : config.agents) {
    if (std::find(order.begin(), order.end(), agent.name) != order.end()) continue;
    order.push_back(agent.name);
    if (given) appended.push_back(agent.name);
  }
  return appended;
}

}  // namespace zarn::config
