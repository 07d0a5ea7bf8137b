#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>


#include "cli/command_line.hpp"
#include "cli/entry.hpp"
#include "platform/http/client.hpp"
#include "platform/terminal/restore.hpp"
#include "tui/session.hpp"

namespace {

std::optional<zarn::platform::http::HttpPreload>& early_http() {
  static std::optional<zarn::platform::http::HttpPreload> preload;
  return preload;
}

// Loading libcurl is the longest step of a one-shot's start: asked for on the command line, it
// begins here, before the static initialisers and the parsing of the arguments, which then run
// beside it. The C library hands the arguments to the initialisers of the program as to main.
__attribute__((constructor(101))) void start_loading_http(int argc, char** argv, char**) {
  if (zarn::cli::looks_like_prompt(std::span<const char* const>(argv, static_cast<std::size_t>(argc)))) {
    early_http() = zarn::platform::http::preload_http();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int code = zarn::cli::real_main(argc, argv, zarn::tui::run_tui, std::exchange(early_http(), std::nullopt));
  // Told to go by a signal: everything is saved and closed by now, and the process ends by it.
  zarn::platform::terminal::end_by_exit_signal();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Everything the program owns is closed by now. What exit would still run, the static
  // destructors and the libraries' exit handlers (OpenSSL's clean-up the longest), only frees
  // memory the kernel takes back anyway. Under a sanitizer the leak check at exit runs instead.
  std::fflush(nullptr);
  std::_Exit(code);
#else
  return code;
#endif
}
