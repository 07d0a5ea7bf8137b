#include "cli/entry.hpp"

#include <cstdio>
#include <string_view>

namespace zarn::cli {

int real_main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
    std::printf("zarn %s\n", ZARN_VERSION);
    return 0;
  }
  std::fputs("Error: the terminal session, prompt mode and config subcommands are not built yet\n", stderr);
  return 1;
}

}  // namespace zarn::cli
