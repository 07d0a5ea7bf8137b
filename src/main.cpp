#include "cli/entry.hpp"
#include "tui/session.hpp"

int main(int argc, char** argv) {
  return zarn::cli::real_main(argc, argv, [](zarn::cli::TerminalSessionRequest request) {
    return zarn::tui::run_tui({.config = std::move(request.config),
                               .warnings = std::move(request.warnings),
                               .resume = std::move(request.resume),
                               .working_dir = std::move(request.working_dir),
                               .version = request.version});
  });
}
