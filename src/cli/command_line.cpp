/*
 * Turns the program's words into a Cli, or into a ParseExit holding an exit code and the text to
 * print. Two hand-written passes over the raw words come first: they answer a top-level `help` and
 * refuse what CLI11 would accept too readily. Then a CLI11 app is built from the command
 * definitions and run; its exceptions are mapped to fixed messages, and words it left over are
 * judged afterwards. The results are read through a map of option pointers owned by that app, so
 * they must be copied into the Cli while the app is alive.
 */
#include "cli/command_line.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "cli/command_line_definition.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::cli {
namespace {

constexpr std::string_view kInvalidValue = "invalid value for one of the arguments";
constexpr std::string_view kUnexpectedArgument = "unexpected argument found";
constexpr std::string_view kUnexpectedValue = "unexpected value for an argument found";
constexpr std::string_view kUnrecognizedSubcommand = "unrecognized subcommand";
constexpr std::string_view kMoreValues = "more values required for an argument";
constexpr std::string_view kConflict =
    "an argument cannot be used with one or more of the other specified arguments";
constexpr std::string_view kRequiredArgument = "one or more required arguments were not provided";
constexpr std::string_view kInvalidUtf8 = "invalid UTF-8 was detected in one or more arguments";

// Errors carry exit code 2 with their text in the last field; help and version answers elsewhere
// use code 0 and the middle field. The descriptions are fixed, so the word at fault is not quoted.
ParseExit rejected(std::string_view description) { return ParseExit{2, "", fmt::format("error: {}\n", description)}; }

// Builds CLI11's comma-separated name list: short 'p' with long "prompt" gives "-p,--prompt", and
// a zero short name leaves just "--prompt".
std::string option_names(const OptionDefinition& option) {
  std::string names = option.short_name != 0 ? fmt::format("-{},", option.short_name) : std::string{};
  return names + fmt::format("--{}", option.long_name);
}

// Every option by long name, for reading the results after the parse.
using OptionsByName = std::map<std::string, CLI::Option*, std::less<>>;

// Recursive: each level fills its own map, and the caller copies it in under the subcommand's
// name. The flag `user` of `init` becomes "init.user" in config's map and "config.init.user" at
// the top, so equal names in different subcommands do not collide.
void define(CLI::App& app, const CommandDefinition& definition, OptionsByName& options) {
  // Leftover words are judged after the parse, so that each gets the description it deserves.
  app.allow_extras();
  for (const auto& option : definition.options) {
    CLI::Option* added =
        option.value_name.empty() ? app.add_flag(option_names(option)) : app.add_option(option_names(option));
    added->description(std::string(option.help));
    // Lets the option stand without a value, as a bare --resume does.
    if (option.value_optional) added->expected(0, 1);
    if (!option.value_name.empty()) added->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    options.emplace(std::string(option.long_name), added);
  }
  // A second pass, because excludes() needs both options to exist and a conflict may name one
  // defined later. The partner must belong to the same command, or at() throws.
  for (const auto& option : definition.options) {
    if (option.conflicts_with.empty()) continue;
    options.at(std::string(option.long_name))->excludes(options.at(std::string(option.conflicts_with)));
  }
  for (const auto& sub_definition : definition.subcommands) {
    if (sub_definition.takes_command_path) continue;  // `help` is answered before the library runs
    CLI::App* sub = app.add_subcommand(std::string(sub_definition.name), std::string(sub_definition.about));
    if (sub_definition.needs_subcommand) sub->require_subcommand(1);
    OptionsByName sub_options;  // subcommand flags are read through their app
    define(*sub, sub_definition, sub_options);
    for (auto& [name, option] : sub_options) options.emplace(std::string(sub_definition.name) + "." + name, option);
  }
}

// The parsed chain of subcommands below the top, by name.
std::vector<CLI::App*> parsed_chain(CLI::App& app) {
  // The top app is always the first element, so back() is valid. `zarn config add provider` gives
  // four apps: the top, config, add and provider.
  std::vector<CLI::App*> chain{&app};
  while (true) {
    const auto subs = chain.back()->get_subcommands();
    if (subs.empty()) return chain;
    chain.push_back(subs.front());
  }
}

std::vector<std::string> names_of(const std::vector<CLI::App*>& chain) {
  std::vector<std::string> names;
  // Starts at 1 to skip the top app, so the first `depth` names are the path of chain[depth];
  // leftover_error depends on this.
  for (std::size_t i = 1; i < chain.size(); ++i) names.push_back(chain[i]->get_name());
  return names;
}

// A lone "-" is a plain word, but "--" passes as an option, so callers that treat the separator
// specially must test for it first.
bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

// Describes the first word of an app that nothing took.
std::optional<ParseExit> leftover_error(const std::vector<CLI::App*>& chain) {
  const auto path = names_of(chain);
  // Goes from the top down, so a stray word of an outer command is reported before one further in.
  for (std::size_t depth = 0; depth < chain.size(); ++depth) {
    const auto leftovers = chain[depth]->remaining();
    if (leftovers.empty()) continue;
    if (looks_like_option(leftovers.front())) return rejected(kUnexpectedArgument);
    const CommandDefinition* command = find_command(std::span(path).first(depth));
    // Where a subcommand could stand, a plain stray word is taken for a misspelt one: `zarn confg`
    // is an unrecognized subcommand. Under a command without subcommands it is an unexpected
    // argument.
    const bool subcommand_may_stand = command != nullptr && !command->subcommands.empty();
    return rejected(subcommand_may_stand ? kUnrecognizedSubcommand : kUnexpectedArgument);
  }
  return std::nullopt;
}

// Searches by either key; an empty long name or a zero letter switches that key off. The returned
// pointer refers into the definition, which therefore has to outlive the call.
const OptionDefinition* top_option(std::string_view long_name, char short_name) {
  for (const auto& option : build_cli_command().options) {
    if ((!long_name.empty() && option.long_name == long_name) || (short_name != 0 && option.short_name == short_name)) {
      return &option;
    }
  }
  return nullptr;
}

bool is_flag_name(std::string_view long_name) {
  // These four are listed by hand because top_option sees just the top-level definitions. A new
  // subcommand flag must be added here for check_flag_values to refuse a value on it.
  if (long_name == "help" || long_name == "version" || long_name == "user" || long_name == "project") return true;
  const OptionDefinition* option = top_option(long_name, 0);
  return option != nullptr && option->value_name.empty();
}

// Flags take no value, not even after "=", anywhere on the line.
std::optional<ParseExit> check_flag_values(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") break;
    const std::size_t equals = arg.find('=');
    // For "--verbose=1" the equals sign is at 9, so substr(2, 7) yields "verbose".
    if (arg.starts_with("--") && equals != std::string_view::npos && is_flag_name(arg.substr(2, equals - 2))) {
      return rejected(kUnexpectedValue);
    }
  }
  return std::nullopt;
}

ParseExit help_command(std::span<const std::string> words);

// Walks the top-level options up to the first plain word. A value given as a separate word never
// begins with a dash ("-p -x" is not the prompt "-x"; "--prompt=-x" and "-p-x" are): the parser
// library would take unknown dashed words as values. A top-level `help` is answered here.
std::optional<ParseExit> check_top_level_words(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "help") return help_command(args.subspan(i + 1));
    if (arg == "--" || !looks_like_option(arg)) return std::nullopt;  // the subcommand or a stray word
    const OptionDefinition* option = nullptr;
    if (arg.starts_with("--")) {
      // An attached value leaves the next word alone. An unknown name in this form passes here and
      // is caught later as a leftover.
      if (arg.find('=') != std::string_view::npos) continue;
      option = top_option(arg.substr(2), 0);
      if (option == nullptr && arg != "--help" && arg != "--version") return rejected(kUnexpectedArgument);
    } else {
      // In "-vp TEXT" the walk passes the flag v and stops at p with `option` still set, so the
      // next word is examined as its value. In "-pTEXT" the value is attached and `option` is
      // cleared.
      for (std::size_t k = 1; k < arg.size(); ++k) {
        option = top_option({}, arg[k]);
        if (option == nullptr && arg[k] != 'h' && arg[k] != 'V') return rejected(kUnexpectedArgument);
        if (option != nullptr && !option->value_name.empty()) {
          if (k + 1 < arg.size()) option = nullptr;  // the value is attached
          break;
        }
      }
    }
    // A value option at the very end is left to the library, whose ArgumentMismatch becomes the
    // same "more values required" message.
    if (option == nullptr || option->value_name.empty() || i + 1 >= args.size()) continue;
    const std::string_view next = args[i + 1];
    if (!looks_like_option(next)) {
      // Without this skip, the value in `zarn -p help` would be taken for the help command.
      ++i;  // the value, or the optional id of --resume
    } else if (!option->value_optional) {
      return rejected(kMoreValues);
    }
  }
  return std::nullopt;
}

// Gives the last occurrence, in line with TakeLast: `-p a -p b` yields "b". An option that was not
// given yields nullopt.
std::optional<std::string> last_value(const CLI::Option* option) {
  if (option->count() == 0 || option->results().empty()) return std::nullopt;
  return option->results().back();
}

bool flag_set(const OptionsByName& options, std::string_view name) {
  const auto found = options.find(name);
  return found != options.end() && found->second->count() > 0;
}

// The path includes "config" itself: `config add provider` has the action at 1 and the target at
// 2. A path of "config" alone makes at(1) throw, so that command has to require a subcommand in
// its definition.
ConfigAction config_action(const std::vector<std::string>& path, const OptionsByName& options) {
  const std::string& action = path.at(1);
  const std::string target = path.size() > 2 ? path[2] : std::string{};
  if (action == "init") {
    return InitAction{flag_set(options, "config.init.user"), flag_set(options, "config.init.project")};
  }
  if (action == "add") return AddAction{target == "provider" ? AddTarget::Provider : AddTarget::Agent};
  // Anything but the exact word "provider" means an agent, so a further target needs its own
  // branch here. `list` compares with the plural.
  if (action == "del") return DelAction{target == "provider" ? DelTarget::Provider : DelTarget::Agent};
  if (action == "list") return ListAction{target == "providers" ? ListTarget::Providers : ListTarget::Agents};
  if (action == "doctor") return DoctorAction{};
  return HelpAction{};
}

// Each name passed to at() must exist among the top-level definitions; renaming an option there
// without changing it here throws std::out_of_range.
[[nodiscard]] std::expected<Cli, ParseExit> into_cli(const OptionsByName& options, const std::vector<std::string>& path) {
  Cli cli;
  if (auto path_value = last_value(options.at("config"))) cli.config = std::filesystem::path(*path_value);
  cli.agents = last_value(options.at("agents"));
  cli.approval_mode = last_value(options.at("approval-mode"));
  if (options.at("resume")->count() > 0) {
    auto id = last_value(options.at("resume"));
    // Two nested optionals tell three cases apart: no --resume, --resume without an id, and
    // --resume with one. The typed empty optional keeps the outer one engaged; std::nullopt would
    // clear it and lose the fact that the option was given.
    cli.resume = id && !id->empty() ? id : std::optional<std::string>{};
  }
  cli.prompt = last_value(options.at("prompt"));
  // Without --format, the default held by Cli stays.
  if (auto format = last_value(options.at("format"))) cli.format = *format;
  cli.verbose = options.at("verbose")->count() > 0;

  for (const auto* text : {&cli.agents, &cli.approval_mode, &cli.prompt}) {
    if (*text && !platform::text::is_valid_utf8(**text)) return std::unexpected(rejected(kInvalidUtf8));
  }
  if ((cli.resume && *cli.resume && !platform::text::is_valid_utf8(**cli.resume)) ||
      !platform::text::is_valid_utf8(cli.format)) {
    return std::unexpected(rejected(kInvalidUtf8));
  }
  if (!path.empty() && path[0] == "config") cli.command = config_action(path, options);
  return cli;
}

ParseExit help_command(std::span<const std::string> words) {
  const std::vector<std::string> path(words.begin(), words.end());
  // Words are judged left to right, so `help -x -h` is refused at -x, while `help config -h` shows
  // the page of `help` itself.
  for (const auto& word : path) {
    if (word == "-h" || word == "--help") return ParseExit{0, help_text(std::vector<std::string>{"help"}), ""};
    if (looks_like_option(word)) return rejected(kUnexpectedArgument);
  }
  const CommandDefinition* command = find_command(path);
  if (command == nullptr) return rejected(kUnrecognizedSubcommand);
  return ParseExit{0, render_help(*command, path), ""};
}

// Called while the app still holds what it parsed before throwing, so the chain shows which
// command the failure belongs to.
ParseExit parse_failure(const CLI::ParseError& error, CLI::App& app) {
  const auto chain = parsed_chain(app);
  const auto path = names_of(chain);
  const std::string name = error.get_name();
  if (name == "CallForHelp" || name == "CallForAllHelp") {
    // Dereferenced unchecked: the names in the path come from the same definitions that
    // find_command searches.
    return ParseExit{0, render_help(*find_command(path), path), ""};
  }
  if (name == "CallForVersion") return ParseExit{0, fmt::format("{} {}\n", kProgramName, kVersion), ""};
  if (name == "RequiredError") {
    // Leftovers go first: `zarn config foo` fails for want of a subcommand, but "foo" is the
    // better thing to report. With nothing left over, a bare `zarn config` gets its help page as
    // error text with code 2.
    if (auto leftover = leftover_error(chain)) return *leftover;
    const CommandDefinition* command = find_command(path);
    if (command != nullptr && command->needs_subcommand) return ParseExit{2, "", render_help(*command, path)};
    return rejected(kRequiredArgument);
  }
  if (name == "ExcludesError") return rejected(kConflict);
  if (name == "ArgumentMismatch") return rejected(kMoreValues);
  if (name == "ConversionError") return rejected(kUnexpectedValue);
  if (name == "ValidationError") return rejected(kInvalidValue);
  return rejected(kUnexpectedArgument);
}

}  // namespace

[[nodiscard]] std::expected<Cli, ParseExit> parse_command_line(std::span<const std::string> args) {
  // The version alone needs none of the parser's set-up, which is most of what `zarn --version`
  // would cost; anything more goes the whole way.
  if (args.size() == 2 && (args[1] == "--version" || args[1] == "-V")) {
    return std::unexpected(ParseExit{0, fmt::format("{} {}\n", kProgramName, kVersion), ""});
  }
  // Must precede the flag check, which scans the whole line and would otherwise answer for words
  // following a top-level `help`.
  if (auto early = check_top_level_words(args)) return std::unexpected(*early);
  if (auto early = check_flag_values(args)) return std::unexpected(*early);

  CLI::App app{std::string(build_cli_command().about), std::string(kProgramName)};
  app.set_version_flag("-V,--version", fmt::format("{} {}", kProgramName, kVersion));
  OptionsByName options;
  define(app, build_cli_command(), options);

  // The library wants the words reversed and without the program's path.
  std::vector<std::string> reversed(args.rbegin(), args.rend() - (args.empty() ? 0 : 1));
  try {
    // `zarn config list` arrives here as {"list", "config"}.
    app.parse(std::move(reversed));
  } catch (const CLI::ParseError& error) {
    return std::unexpected(parse_failure(error, app));
  }

  const auto chain = parsed_chain(app);
  const auto path = names_of(chain);
  // A parse without exceptions may still have unknown words, since define() allows extras in each
  // app.
  if (auto leftover = leftover_error(chain)) return std::unexpected(*leftover);
  return into_cli(options, path);
}

// An unknown command path yields an empty string rather than an error.
std::string help_text(std::span<const std::string> command_path) {
  const CommandDefinition* command = find_command(command_path);
  return command == nullptr ? std::string{} : render_help(*command, command_path);
}

// Scans the raw arguments without building the parser, and judges nothing else about them. The
// pointers must not be null, since each becomes a string_view.
bool looks_like_prompt(std::span<const char* const> args) {
  const auto& options = build_cli_command().options;
  const auto by_letter = [&](char letter) -> const OptionDefinition* {
    const auto found = std::find_if(options.begin(), options.end(),
                                    [&](const OptionDefinition& option) { return option.short_name == letter; });
    return found == options.end() ? nullptr : &*found;
  };
  // The guard matters for an empty span, where subspan(1) would be out of range.
  for (const char* arg : args.subspan(args.empty() ? 0 : 1)) {
    const std::string_view word(arg);
    if (word == "--") return false;
    if (word == "--prompt" || word.starts_with("--prompt=")) return true;
    // Plain words are passed over rather than ending the scan, so a -p after a subcommand counts
    // too.
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') continue;
    // Short options in one word ("-vp TEXT", "-pTEXT"): flags until one that takes a value.
    for (const char letter : word.substr(1)) {
      const OptionDefinition* option = by_letter(letter);
      if (option == nullptr) break;
      if (option->long_name == "prompt") return true;
      // What follows in this word is the option's value, so a 'p' in it must not count as the
      // prompt option.
      if (!option->value_name.empty()) break;
    }
  }
  return false;
}

}  // namespace zarn::cli
