#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/version.h"

int main(int argc, char** argv) {
  quelt::log_init_console();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      std::printf("quelt %s\n", quelt::kVersion);
      return 0;
    }
  }
  std::printf("quelt %s\n", quelt::kVersion);
  return 0;
}
