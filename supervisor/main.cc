#include <cstdio>

#include "base/version.h"

int main() {
  std::printf("queltw %s\n", quelt::kVersion);
  return 0;
}
