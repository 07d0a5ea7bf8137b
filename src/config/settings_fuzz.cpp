// libFuzzer target for reading a settings file: the project and the user readers, the
// deprecated-key scan, then merging and validating. `scripts/fuzz settings_fuzz`.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

#include "platform/fuzz/check.hpp"
#include "config/load.hpp"
#include "config/raw.hpp"
#include "platform/text/utf8.hpp"

namespace {

using namespace zarn::config;

using zarn::platform::fuzz::require;

// What validation promises the engine.
void check_valid(const LoadedConfig& config) {
  require(!config.agents.empty());
  for (std::size_t i = 0; i < config.agents.size(); ++i) {
    require(config.agents[i].name != "all");
    for (std::size_t j = 0; j < i; ++j) require(config.agents[j].name != config.agents[i].name);
    require(config.agents[i].provider == "builtin" || config.providers.contains(config.agents[i].provider));
  }
  require(config.settings.worker_threads > 0);
}

// config sits below the tools, so it is handed their names; these stand in for them, the shell
// first.
RuleTools stand_in_rule_tools() {
  static constexpr std::string_view kNames =
      "shell write_file edit_file read_file fetch_url glob grep activate_skill run_agent";
  RuleTools tools;
  for (std::size_t start = 0; start < kNames.size();) {
    const std::size_t end = std::min(kNames.find(' ', start), kNames.size());
    tools.known.push_back(kNames.substr(start, end - start));
    start = end + 1;
  }
  tools.shell = tools.known.front();
  return tools;
}

const RuleTools kRuleTools = stand_in_rule_tools();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // read_utf8_file turns away anything else before the readers see it.
  if (!zarn::platform::text::is_valid_utf8(text)) return 0;

  (void)scan_deprecated_keys(text);
  auto user = parse_user_config(text);
  if (!user) require(!user.error().empty());
  auto project = parse_project_config(text);
  if (!project) {
    require(!config_load_context("/p/.zarn/settings.toml", project.error()).message.empty());
    return 0;
  }

  LoadedConfig config = merge_configs(user ? *user : UserConfig{}, *project);
  if (auto valid = apply_overrides_and_validate(config, {}, kRuleTools); !valid) {
    require(!valid.error().message.empty());
    return 0;
  }
  check_valid(config);
  const std::size_t given = config.settings.reply_order.size();
  const auto appended = fill_reply_order(config);
  require(given == 0 ? appended.empty() : config.settings.reply_order.size() == given + appended.size());
  for (const auto& agent : config.agents) {
    require(std::ranges::find(config.settings.reply_order, agent.name) != config.settings.reply_order.end());
  }
  // Filling the order leaves a valid configuration valid, and nothing more to fill.
  require(apply_overrides_and_validate(config, {}, kRuleTools).has_value());
  require(fill_reply_order(config).empty());
  return 0;
}
