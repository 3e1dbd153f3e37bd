// One computer for the mDNS tests: `id` prints its nearby id; `announce
// PORT NAME [TLS]` runs the announcing task; `browse` prints the list of
// nearby computers as a JSON line each time it changes.
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "nearby/announce.h"
#include "nearby/browse.h"
#include "state/once_values.h"

int main(int argc, char** argv) {
  using namespace quelt;
  auto log = spdlog::stderr_logger_mt("peer");
  log->set_pattern("%l %v");
  log->flush_on(spdlog::level::info);
  spdlog::set_default_logger(log);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "id") {
    const auto& id = nearby_id();
    std::printf("%s\n", id ? id->c_str() : "");
    return id ? 0 : 1;
  }
  if (mode == "announce" && argc >= 4) {
    nearby::AnnounceOptions options;
    options.port = static_cast<uint16_t>(std::stoi(argv[2]));
    options.display_name = [name = std::string(argv[3])] { return name; };
    if (argc >= 5) options.tls = argv[4];
    boost::asio::io_context io;
    boost::asio::co_spawn(io, nearby::nearby_announce_task(options), boost::asio::detached);
    io.run();
    return 0;
  }
  if (mode == "browse") {
    nearby::nearby_start_browsing();
    std::string last = "-";
    for (;;) {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& c : nearby::nearby_list()) {
        list.push_back({{"id", c.id}, {"name", c.name}, {"os", c.os}, {"url", c.url}, {"addr", ip_text(c.addr)}});
      }
      if (list.dump() != last) {
        last = list.dump();
        std::printf("%s\n", last.c_str());
        std::fflush(stdout);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  std::fprintf(stderr, "usage: nearby_peer id | announce PORT NAME [TLS] | browse\n");
  return 2;
}
