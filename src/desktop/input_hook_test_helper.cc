// The local-input helper mode alone, for its tests: the same entry the
// program's own main takes.
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/local_input.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (!quelt::input_hook_mode(args)) return 2;
  auto run = quelt::input_hook_run(args[2]);
  std::fprintf(stderr, "Error: %s\n", run.message().c_str());
  return 1;
}
