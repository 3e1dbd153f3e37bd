// One computer for the mDNS tests: `id` prints its nearby id; `announce
// PORT NAME [TLS]` runs the announcing task; `browse` prints the list of
// nearby computers as a JSON line each time it changes; `browse-until ID`
// browses until ID is listed, then stops browsing and says what is left;
// `refusal` says why browsing couldn't start ("browsing" when it did).
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "nearby/announce.h"
#include "nearby/browse.h"
#include "nearby/mdns.h"
#include "state/once_values.h"

namespace {

// The names of this process's mDNS threads that run, sorted, each after a space.
std::string browsing_threads() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "quelt-nearby" || name == "quelt-mdns") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += " " + n;
  return out;
}

}  // namespace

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
  if (mode == "refusal") {
    nearby::nearby_start_browsing();
    std::printf("%s\n", nearby::nearby_refusal().value_or("browsing").c_str());
    nearby::nearby_stop_browsing();
    return 0;
  }
  if (mode == "browse-until" && argc >= 3) {
    // Lists once `id` is found, stops, and reports what is left: the
    // browsing threads still running and the list after the stop.
    const std::string id = argv[2];
    nearby::nearby_start_browsing();
    auto found = [&] {
      for (const auto& c : nearby::nearby_list()) {
        if (c.id == id) return true;
      }
      return false;
    };
    for (int i = 0; i < 300 && !found(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("found %s\n", found() ? "yes" : "no");
    std::printf("threads before:%s\n", browsing_threads().c_str());
    auto held = nearby::mdns_responder();
    nearby::nearby_stop_browsing();
    std::printf("threads after:%s\n", browsing_threads().c_str());
    std::printf("listed after: %zu\n", nearby::nearby_list().size());
    // A responder held across the end answers, and does nothing.
    std::printf("responder after: %s\n", nearby::mdns_responder() ? "some" : "none");
    auto browsed = held->browse("_quelt._tcp", [](nearby::BrowseEvent) {});
    std::printf("browse after: %s\n", browsed ? "started" : browsed.message().c_str());
    nearby::ServiceAnnouncement service;
    service.instance = id;
    service.type = "_quelt._tcp";
    service.host = "quelt-" + id + ".local";
    service.port = 8443;
    auto announced = held->announce(service);
    std::printf("announce after: %s\n", announced ? "made" : announced.message().c_str());
    held->withdraw(id);
    std::printf("renewal after: %s\n", held->needs_renewal(id, {}) ? "needed" : "not needed");
    // Neither a second stop nor a start after it does anything.
    nearby::nearby_stop_browsing();
    nearby::nearby_start_browsing();
    std::printf("threads again:%s\n", browsing_threads().c_str());
    std::fflush(stdout);
    return 0;
  }
  std::fprintf(stderr, "usage: nearby_peer id | announce PORT NAME [TLS] | browse | browse-until ID | refusal\n");
  return 2;
}
