#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The command line of zarn, parsed once at start.
//
//   std::vector<std::string> args(argv, argv + argc);
//   auto cli = parse_command_line(args);
//   if (!cli) { print(cli.error()); return cli.error().code; }  // help, version or a rejection
//   if (cli->command) return run_config_command(*cli->command);
namespace zarn::cli {

enum class AddTarget { Provider, Agent };
enum class DelTarget { Provider, Agent };
enum class ListTarget { Providers, Agents };

struct InitAction {
  bool user = false;
  bool project = false;
  friend bool operator==(const InitAction&, const InitAction&) = default;
};
struct AddAction {
  AddTarget target;
  friend bool operator==(const AddAction&, const AddAction&) = default;
};
struct DelAction {
  DelTarget target;
  friend bool operator==(const DelAction&, const DelAction&) = default;
};
struct ListAction {
  ListTarget target;
  friend bool operator==(const ListAction&, const ListAction&) = default;
};
struct DoctorAction {
  friend bool operator==(const DoctorAction&, const DoctorAction&) = default;
};
struct HelpAction {
  friend bool operator==(const HelpAction&, const HelpAction&) = default;
};

// What `zarn config …` asks for.
using ConfigAction = std::variant<InitAction, AddAction, DelAction, ListAction, DoctorAction, HelpAction>;

struct Cli {
  std::optional<std::filesystem::path> config;
  std::optional<std::string> agents;         // one value; the loader splits it at commas
  std::optional<std::string> approval_mode;  // checked by the loader
  // Absent; present without an id (inner nullopt); present with an id.
  std::optional<std::optional<std::string>> resume;
  std::optional<std::string> prompt;
  std::string format = "text";  // checked at start-up, not here
  bool verbose = false;
  std::optional<ConfigAction> command;  // the `config` subcommand, the only one there is
};

// Help, version or a rejected command line: what to print where, and the exit code.
struct ParseExit {
  int code = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// `args` are the process arguments, the program's path first.
[[nodiscard]] std::expected<Cli, ParseExit> parse_command_line(std::span<const std::string> args);

// Whether the process arguments (the program's path first) seem to ask for a one-shot prompt,
// read before anything else runs so that its request can be prepared at once: a guess, which the
// parser settles. A wrong guess costs a library loaded in vain, a missed one an earlier start.
bool looks_like_prompt(std::span<const char* const> args);

// The help text of `zarn` or of one of its subcommands ({"config", "add"} for `zarn config add`);
// empty when no such command exists.
std::string help_text(std::span<const std::string> command_path);

}  // namespace zarn::cli
