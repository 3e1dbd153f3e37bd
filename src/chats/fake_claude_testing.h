// The stand-in agent program of tests/fakes/claude chosen through
// QUELT_CLAUDE_PATH, with its script and records in a folder of the test's.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/pty.h"
#include "testing/temp_dir.h"

namespace quelt::chats::testing {

class FakeClaude {
 public:
  FakeClaude()
      : program_(std::filesystem::path(std::getenv("QUELT_SOURCE_DIR") ? std::getenv("QUELT_SOURCE_DIR") : ".") /
                 "tests/fakes/claude"),
        path_env_("QUELT_CLAUDE_PATH", program_.string()),
        dir_env_("FAKE_CLAUDE_DIR", dir_.path().string()),
        home_env_("HOME", dir_.path().string()),
        profile_env_("USERPROFILE", std::nullopt) {}

  const std::filesystem::path& dir() const { return dir_.path(); }
  const std::filesystem::path& program() const { return program_; }
  void script(const nlohmann::json& s) const { std::ofstream(dir_ / "script.json") << s.dump(); }

  // One record per start: {"pid", "pgid", "args", "cwd", "env"}.
  std::vector<nlohmann::json> calls() const { return lines("calls.jsonl"); }
  // Every line the fake read, as {"pid", "line"}.
  std::vector<nlohmann::json> inputs() const { return lines("input.jsonl"); }
  std::vector<std::string> inputs_of(int pid) const {
    std::vector<std::string> out;
    for (const auto& r : inputs()) {
      if (r["pid"] == pid) out.push_back(r["line"]);
    }
    return out;
  }

  // Waits up to `limit` for `done` to hold.
  template <class F>
  static bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Whether anything of the process group `pgid` still runs (zombies aside).
  static bool group_alive(int pgid) {
    for (pid_t p : pty_session_members(pgid)) {
      std::string text;
      try {
        std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
        text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
      } catch (const std::exception&) {
        continue;  // gone while being read
      }
      const auto close = text.rfind(')');
      if (close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z') return true;
    }
    return false;
  }

 private:
  std::vector<nlohmann::json> lines(const char* name) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / name);
    std::string line;
    while (std::getline(in, line)) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
  }

  quelt::testing::TempDir dir_;
  std::filesystem::path program_;
  quelt::testing::ScopedEnv path_env_, dir_env_, home_env_, profile_env_;
};

}  // namespace quelt::chats::testing
