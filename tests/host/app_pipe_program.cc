// A stand-in app for the single-instance tests: run_app with a body that
// says "ready", then counts the show requests that come within the given
// seconds (and a moment after the first), and prints "shows: N".
#include <chrono>
#include <cstdio>
#include <string>

#include "ipc/app_pipe.h"

int main(int argc, char** argv) {
  const auto limit = std::chrono::seconds(argc > 1 ? std::stoi(argv[1]) : 20);
  auto r = quelt::ipc::run_app([&](quelt::ipc::ShowReceiver shows) -> quelt::Result<void> {
    std::printf("ready\n");
    std::fflush(stdout);
    int count = 0;
    if (shows.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(limit))) {
      ++count;
      while (shows.wait_for(std::chrono::milliseconds(500))) ++count;
    }
    std::printf("shows: %d\n", count);
    return {};
  });
  return r ? 0 : 1;
}
