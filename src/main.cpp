#include "cli/entry.hpp"

int main(int argc, char** argv) { return zarn::cli::real_main(argc, argv); }
