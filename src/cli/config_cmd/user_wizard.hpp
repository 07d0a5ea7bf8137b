#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/config_cmd/context.hpp"
#include "cli/config_cmd/error.hpp"
#include "config/records.hpp"

// The provider wizard and the user half of `config init`.
namespace zarn::cli::config_cmd {

struct NewProvider {
  std::string name;
  config::ProviderConfig provider;
};

std::optional<std::string> validate_provider_name(const std::string& name, const std::vector<std::string>& taken);

// Asks for one provider; writes nothing.
[[nodiscard]] Outcome<NewProvider> run_provider_wizard(prompt::Prompter& prompter,
                                                       const std::vector<std::string>& taken_names);

// Adds providers to the user file one after another, then prints the file's providers.
[[nodiscard]] Outcome<> run_user_wizard(Context& context, const std::filesystem::path& user_path);

// "Initialize agent configuration for current project?"; the caller sets the default.
prompt::ConfirmPrompt project_init_prompt();

}  // namespace zarn::cli::config_cmd
