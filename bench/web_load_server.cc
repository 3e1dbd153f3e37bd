// The web listener with its real /config.json on a loopback port, for the
// load script (bench/web_load.sh): prints the port, serves until killed.
#include <csignal>
#include <cstdio>
#include <thread>

#include "base/runtime.h"
#include "web/assembly.h"
#include "web/server.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: web_load_server <web-dir> [threads]\n");
    return 2;
  }
  unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : std::thread::hardware_concurrency();
  quelt::web::WebRouterOptions o;
  o.web_dir = argv[1];
  o.config = quelt::web::config_json_state(argv[1], 4433, std::nullopt, std::nullopt, false, false);
  auto service = quelt::web::web_router_build(std::move(o));
  if (!service) {
    std::fprintf(stderr, "%s\n", service.message().c_str());
    return 1;
  }
  auto sockets = quelt::web::tcp_listen_all({"127.0.0.1"}, 0);
  if (sockets.error != 0) {
    std::fprintf(stderr, "%s\n", sockets.message.c_str());
    return 1;
  }
  uint16_t port = sockets.sockets.at(0).port();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto runtime = quelt::Runtime::build(threads);
  if (!runtime) {
    std::fprintf(stderr, "%s\n", runtime.message().c_str());
    return 1;
  }
  quelt::web::WebListeners l;
  l.main_listeners = std::move(sockets.sockets);
  if (auto r = quelt::web::web_listeners_start((*runtime)->context(), *service, std::move(l)); !r) {
    std::fprintf(stderr, "%s\n", r.message().c_str());
    return 1;
  }
  std::printf("%u\n", port);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
