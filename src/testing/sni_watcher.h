// A tray host of the tests' own on a private session bus: sni_watcher.py
// (python3-dbus) owns org.kde.StatusNotifierWatcher and writes a JSON line
// for every item that registers and every NewIcon or NewToolTip it sends,
// with what it read of the item then. Ends with the object.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "testing/desktop_bus.h"

namespace quelt::testing {

class SniWatcher {
 public:
  SniWatcher(const PrivateBus& bus, std::filesystem::path log) : log_(std::move(log)) {
    const char* src = std::getenv("QUELT_SOURCE_DIR");
    const auto script = std::filesystem::path(src != nullptr ? src : ".") / "src" / "testing" / "sni_watcher.py";
    pid_ = spawn_program({"/usr/bin/python3", script.string(), log_.string()}, {}, log_.string() + ".out");
    running_ = wait_for_name(bus.address(), "org.kde.StatusNotifierWatcher", pid_);
  }
  ~SniWatcher() { stop(); }
  SniWatcher(const SniWatcher&) = delete;
  SniWatcher& operator=(const SniWatcher&) = delete;

  void stop() { end_program(pid_); }
  bool running() const { return running_; }
  // The script's own output, for failure messages.
  std::string output() const { return slurp(log_.string() + ".out"); }
  std::string text() const { return slurp(log_); }

  // The first line of `event` ("registered", "NewIcon", "NewToolTip") that
  // passes `check`, waited for generously.
  std::optional<nlohmann::json> wait_for(const std::string& event,
                                         const std::function<bool(const nlohmann::json&)>& check = {},
                                         std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::istringstream in(slurp(log_));
      for (std::string line; std::getline(in, line);) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.value("event", "") == event && (!check || check(j))) return j;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return std::nullopt;
  }

 private:
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::filesystem::path log_;
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace quelt::testing
