// Turns the host on as the app's "Turn on Quelt" does, from a program that
// sits beside the supervisor as the app's own does: the first-run settings,
// then the launcher enabled and started, waiting for a fresh status. Exits
// 0 once the host runs, else 1 with the error on standard error.
#include <cstdio>

#include "app/setup_tasks.h"

int main() {
  auto started = quelt::app::setup_turn_on_job(quelt::app::turn_on_ops_default([] { return false; }), false);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.message().c_str());
    return 1;
  }
  return 0;
}
