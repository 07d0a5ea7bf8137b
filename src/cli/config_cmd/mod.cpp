/*
 * Sends a parsed `config` action to its handler and turns the outcome into an exit code. The
 * overload without a context builds one on the real terminal and passes it to the other, which
 * holds all the logic and can run with any console and prompter.
 */
#include "cli/config_cmd/mod.hpp"

#include <cstdio>
#include <variant>

#include "cli/config_cmd/add.hpp"
#include "cli/config_cmd/del.hpp"
#include "cli/config_cmd/doctor.hpp"
#include "cli/config_cmd/help.hpp"
#include "cli/config_cmd/init.hpp"
#include "cli/config_cmd/list.hpp"

namespace zarn::cli::config_cmd {
namespace {

// Flushed at every write, so that results and the prompts on standard error keep their order.
class ProcessConsole final : public Console {
 public:
  void out(std::string_view text) override { write(stdout, text); }
  void err(std::string_view text) override { write(stderr, text); }

 private:
  static void write(std::FILE* stream, std::string_view text) {
    // The size is passed along because a `string_view` need not end in a null byte.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  }
};

// Joins several lambdas into one object whose call operators `std::visit` chooses between by type.
// An action type that no lambda accepts then fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

Outcome<> dispatch(const ConfigAction& action, Context& context) {
  return std::visit(Overloaded{[&](const InitAction& init) { return run_init(init, context); },
                               [&](const AddAction& add) { return run_add(add.target, context); },
                               [&](const DelAction& del) { return run_del(del.target, context); },
                               [&](const ListAction& list) { return run_list(list.target, context); },
                               [&](const DoctorAction&) { return run_doctor(context); },
                               [&](const HelpAction&) { return run_help(context); }},
                    action);
}

}  // namespace

int run_config_command(const ConfigAction& action, Context& context) {
  auto done = dispatch(action, context);
  if (done) return 0;
  // Tested before the general case, so that Ctrl-C ends the prompt's line without an error
  // message.
  if (is_interrupted_error(done.error())) {
    context.console.err("\n");
    return 130;
  }
  context.console.err("Error: " + done.error().message() + "\n");
  return 1;
}

int run_config_command(const ConfigAction& action) {
  // The context refers to the console and the prompter, so both have to outlive the command.
  ProcessConsole console;
  auto prompter = prompt::terminal_prompter();
  Context context{.console = console, .prompter = *prompter};
  return run_config_command(action, context);
}

}  // namespace zarn::cli::config_cmd
