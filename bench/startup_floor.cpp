// The least a C++ program linked as zarn is (the C++ runtime static, nothing but the C library
// mapped) starts in, for bench/cli_cost_bench.py to set beside `zarn --version`. Built with
// FLOOR_IOSTREAM it includes <iostream>, as CLI11's and yaml-cpp's code does: that alone sets up
// the standard streams and the classic locale before main.
#ifdef FLOOR_IOSTREAM
#include <iostream>
#endif
#include <cstdio>

int main() {
  std::fputs("zarn 0\n", stdout);
  return 0;
}
