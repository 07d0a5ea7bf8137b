#pragma once

namespace zarn::cli {

// The whole program from process start to exit; returns the exit code.
int real_main(int argc, char** argv);

}  // namespace zarn::cli
