// Test helper: `quelt-host viewer-probe` run as a program, its status line
// read back, and what a test host recorded of its input.
#pragma once

#include <stdio.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/viewer/test_host.h"

namespace quelt::viewer {

inline constexpr const char* kDot = "\xC2\xB7";

inline std::string curl_get(const std::string& url) {
  std::string command = "curl -sS --max-time 10 '" + url + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

struct Probe {
  int code = -1;
  std::string out, err;
};

inline Probe run_probe(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
  testing::TempDir viewer_dir;
  env.push_back("QUELT_CONFIG_DIR=" + (viewer_dir.path() / "config").string());
  std::vector<std::string> argv{"viewer-probe"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child(argv, env);
  Probe p;
  p.code = child.wait(std::chrono::seconds(90));
  p.out = child.out();
  p.err = child.err();
  return p;
}

struct Status {
  uint32_t width = 0, height = 0;
  std::string codec;
  uint64_t frames = 0;
  double delay_ms = 0;
};

inline std::optional<Status> read_status(const std::string& out) {
  const std::string d = std::string(" ") + kDot + " ";
  // Log lines of the engine may stand around it on the same output.
  std::regex line("(^|\n)status Live" + d + "([0-9]+)x([0-9]+) (\\S+)" + d + "[0-9]+ streams" + d +
                  "([0-9]+) frames decoded" + d + "[0-9]+ fps" + d + "([0-9]+\\.[0-9]) ms capture-to-decode" + d +
                  "rtt [0-9]+\\.[0-9] ms" + d + "[0-9]+\\.[0-9]{2} Mb/s" + d +
                  "messages \\[(\"[^\"]*\"(, \"[^\"]*\")*)?\\]\n");
  std::smatch m;
  if (!std::regex_search(out, m, line)) return std::nullopt;
  return Status{static_cast<uint32_t>(std::stoul(m[2])), static_cast<uint32_t>(std::stoul(m[3])), m[4],
                std::stoull(m[5]), std::stod(m[6])};
}

// The recorded input as compact JSON texts, in order.
inline std::vector<std::string> recorded(Host& host) {
  auto answer = nlohmann::ordered_json::parse(curl_get(host.address() + "/test/input"), nullptr, false);
  std::vector<std::string> events;
  if (!answer.is_object() || !answer.contains("events")) return events;
  for (const auto& e : answer["events"]) events.push_back(e.dump());
  return events;
}

// Whether `want` appears in `events` in this order (other events between allowed).
inline bool in_order(const std::vector<std::string>& events, const std::vector<std::string>& want) {
  size_t i = 0;
  for (const auto& e : events) {
    if (i < want.size() && e == want[i]) ++i;
  }
  return i == want.size();
}

}  // namespace quelt::viewer
