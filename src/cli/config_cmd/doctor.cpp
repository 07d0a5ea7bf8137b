/*
 * Checks the user and project configuration and prints a checklist with a closing result.
 * run_doctor reads both files through check_file, merges their providers and MCP servers so that
 * the project's win, then goes through the provider keys, the agents' providers and the servers.
 * Lines gather in `out` and tallies in `counts`. Failed checks show only in the text: run_doctor
 * returns success on both of its exits. The visit functions turn TOML text into records with the
 * help of the toml_reader overloads.
 */
#include "cli/config_cmd/doctor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "cli/config_cmd/list.hpp"
#include "config/raw.hpp"
#include "config/toml_records.hpp"
#include "platform/process/run.hpp"
#include "platform/text/terminal_sanitize.hpp"
#include "platform/toml/reader.hpp"

namespace zarn::cli::config_cmd {

// Found by the reader through argument-dependent lookup, so beside the records.
const platform::toml::RecordReader<DoctorUserConfig>& toml_reader(std::type_identity<DoctorUserConfig>) {
  // A function-local static is built on the first call and lives until the program ends, so the
  // returned reference stays valid.
  static const auto reader = platform::toml::RecordReader<DoctorUserConfig>("DoctorUserConfig")
                                 .field("providers", &DoctorUserConfig::providers, platform::toml::defaulted)
                                 .field("mcp_servers", &DoctorUserConfig::mcp_servers, platform::toml::defaulted);
  return reader;
}

const platform::toml::RecordReader<DoctorProjectConfig>& toml_reader(std::type_identity<DoctorProjectConfig>) {
  static const auto reader = platform::toml::RecordReader<DoctorProjectConfig>("DoctorProjectConfig")
                                 .field("agents", &DoctorProjectConfig::agents, platform::toml::defaulted)
                                 .field("providers", &DoctorProjectConfig::providers, platform::toml::defaulted)
                                 .field("mcp_servers", &DoctorProjectConfig::mcp_servers, platform::toml::defaulted);
  return reader;
}

// The error is reduced to its message, which gives both visit functions the shape check_file
// expects: text in, a record or a printable reason out.
std::expected<DoctorProjectConfig, std::string> visit_doctor_config(std::string_view text) {
  auto read = platform::toml::parse_and_read<DoctorProjectConfig>(std::string(text));
  if (!read) return std::unexpected(read.error().message());
  return std::move(*read);
}

std::expected<DoctorUserConfig, std::string> visit_doctor_user_config(std::string_view text) {
  auto read = platform::toml::parse_and_read<DoctorUserConfig>(std::string(text));
  if (!read) return std::unexpected(read.error().message());
  return std::move(*read);
}

// When `which` cannot be run at all, the command counts as not found, just as when it exits with a
// failure. Its output is discarded so that the found path does not land in the checklist.
bool which_finds(const std::string& command) {
  platform::process::Command which{.program = "which",
                                   .args = {command},
                                   .stdin_mode = platform::process::StdinMode::inherit,
                                   .stdout_mode = platform::process::OutputMode::discard,
                                   .stderr_mode = platform::process::OutputMode::discard};
  auto outcome = platform::process::run(which, {});
  return outcome && outcome->status.success();
}

namespace {

struct Counts {
  std::uint32_t passed = 0;
  std::uint32_t failed = 0;
  std::uint32_t warnings = 0;
};

// run_doctor acts on two of these: both files Missing leads to the hint to run init, and an
// Unparsable user file softens the verdict on agents whose provider is not found.
enum class FileState { Missing, Failed, Unparsable, Ok };

// One file's checklist line, and its text when it was read.
template <class Record, class Visit>
FileState check_file(std::string& out, Counts& counts, std::string_view label, const std::filesystem::path& path,
                     const std::string& shown, Visit visit, std::optional<Record>& record) {
  // The early returns leave `record` empty and add one to `failed`, so a filled `record` means Ok.
  if (!entry_exists(path)) {
    out += fmt::format("❌ {}: {} (not found)\n", label, shown);
    ++counts.failed;
    return FileState::Missing;
  }
  auto text = config::read_utf8_file(path);
  if (!text) {
    out += fmt::format("❌ {}: {} (read error: {})\n", label, shown, cell(text.error()));
    ++counts.failed;
    return FileState::Failed;
  }
  auto read = visit(*text);
  if (!read) {
    out += fmt::format("❌ {}: {} (parse error: {})\n", label, shown, platform::text::sanitize_for_terminal(read.error()));
    ++counts.failed;
    return FileState::Unparsable;
  }
  out += fmt::format("✅ {}: {}\n", label, shown);
  ++counts.passed;
  record = std::move(*read);
  return FileState::Ok;
}

}  // namespace

Outcome<> run_doctor(Context& context, CommandFinder finder) {
  std::string out = "=== Configuration Doctor ===\n\n";
  Counts counts;

  const auto user_path = config::user_config_path();
  std::optional<DoctorUserConfig> user;
  // Stays Missing when there is no user path, so a run without a home directory and without a
  // project file still ends in the init hint.
  FileState user_state = FileState::Missing;
  if (!user_path) {
    out += "❌ User config: cannot determine path\n";
    ++counts.failed;
  } else {
    user_state = check_file(out, counts, "User config", *user_path, cell(user_path->string()),
                            visit_doctor_user_config, user);
  }
  std::optional<DoctorProjectConfig> project;
  const FileState project_state = check_file(out, counts, "Project config", context.project_path,
                                             std::string(kProjectFileText), visit_doctor_config, project);
  // A user file that does not parse may still define the provider an agent names, so such an agent
  // gets a warning instead of a failure.
  const bool user_unverifiable = user_state == FileState::Unparsable;

  if (!user && !project && user_state == FileState::Missing && project_state == FileState::Missing) {
    out += "\nNo configuration files found. Run `zarn config init` to get started.\n";
    context.console.out(out);
    return {};
  }

  std::map<std::string, config::ProviderConfig> providers;
  std::vector<config::McpServerConfig> servers;
  if (user) providers = user->providers;
  if (project) {
    for (const auto& [name, provider] : project->providers) providers.insert_or_assign(name, provider);
  }
  if (user) {
    for (const auto& server : user->mcp_servers) {
      // With user servers a and b and project servers b and c, the user's b is dropped and the
      // list becomes a, b, c, with b from the project.
      const bool shadowed = project && std::ranges::any_of(project->mcp_servers, [&](const auto& other) {
                              return other.name == server.name;
                            });
      if (!shadowed) servers.push_back(server);
    }
  }
  if (project) servers.insert(servers.end(), project->mcp_servers.begin(), project->mcp_servers.end());

  if (!providers.empty()) {
    out += "\n--- Providers ---\n";
    for (const auto& [name, provider] : providers) {
      const KeyStatus status = startup_key_status(provider);
      out += fmt::format("{} {} — {}\n", status.missing ? "❌" : "✅", cell(name), cell(status.text));
      ++(status.missing ? counts.failed : counts.passed);
    }
  }

  bool agents_section = false;
  std::uint32_t available = 0;
  std::uint32_t needs_configuration = 0;
  std::size_t agent_count = 0;
  if (project && !project->agents.empty()) {
    agents_section = true;
    agent_count = project->agents.size();
    out += "\n--- Agents ---\n";
    for (const auto& agent : project->agents) {
      const std::string name = cell(agent.name);
      const std::string provider_name = cell(agent.provider);
      // The lookup takes the name as it stands in the file; the cell() forms above are for the
      // printed line.
      const auto found = providers.find(agent.provider);
      if (found != providers.end()) {
        if (!startup_key_status(found->second).missing) {
          out += fmt::format("✅ {} — provider: {} ✓, model: {}\n", name, provider_name, cell(agent.model));
          ++counts.passed;
          ++available;
        } else {
          out += fmt::format("⚠️  {} — provider: {} (API key not set)\n", name, provider_name);
          ++counts.warnings;
          ++needs_configuration;
        }
      } else if (user_unverifiable) {
        out += fmt::format("⚠️  {} — provider: {} (cannot verify, user config unavailable)\n", name, provider_name);
        ++counts.warnings;
      } else {
        out += fmt::format("❌ {} — provider: {} (not found)\n", name, provider_name);
        ++counts.failed;
        ++needs_configuration;
      }
    }
  }

  if (!servers.empty()) {
    out += "\n--- MCP Servers ---\n";
    for (const auto& server : servers) {
      // The address is printed but not contacted, and a server that has a `url` does not get its
      // `command` looked up.
      if (server.url) {
        out += fmt::format("✅ {} — url: {}\n", cell(server.name), cell(*server.url));
        ++counts.passed;
      } else if (server.command) {
        // Written before `which` runs, so that the lines keep their order around its output.
        context.console.out(out);
        // Emptied so that the text just written does not go out again with the next write.
        out.clear();
        if (finder(*server.command)) {
          out += fmt::format("✅ {} — command: {}\n", cell(server.name), cell(*server.command));
          ++counts.passed;
        } else {
          out += fmt::format("⚠️  {} — command: {} (not found in PATH)\n", cell(server.name), cell(*server.command));
          ++counts.warnings;
        }
      }
    }
  }

  out += "\n";
  if (counts.failed == 0 && counts.warnings == 0) {
    out += "All checks passed. Configuration is ready.\n";
  } else if (agents_section) {
    // Two agents, one of them with its provider's key set, give "Result: 1/2 agents available".
    out += fmt::format("Result: {}/{} agents available", available, agent_count);
    if (needs_configuration != 0) {
      out += fmt::format(", {} provider{} needs configuration", needs_configuration, needs_configuration == 1 ? "" : "s");
    }
    out += "\n";
  } else {
    // With 3 passed, 1 failed and 1 warning the total is 5, and the line starts "Result: 3/5
    // checks passed".
    out += fmt::format("Result: {}/{} checks passed, {} failed, {} warnings\n", counts.passed,
                       counts.passed + counts.failed + counts.warnings, counts.failed, counts.warnings);
  }
  context.console.out(out);
  return {};
}

}  // namespace zarn::cli::config_cmd
