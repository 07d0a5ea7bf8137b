#include "cli/entry.hpp"
#include "tui/session.hpp"

int main(int argc, char** argv) { return zarn::cli::real_main(argc, argv, zarn::tui::run_tui); }
