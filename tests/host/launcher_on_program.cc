// Turns the background launcher on as the guided setup does, for a test
// that installs this program beside the host and the supervisor.
#include <cstdio>

#include "ipc/launcher.h"

int main() {
  auto on = quelt::ipc::launcher_enable();
  if (!on) {
    std::fprintf(stderr, "%s\n", on.message().c_str());
    return 1;
  }
  return 0;
}
