// A test-mode host on loopback with its own configuration folder, reached
// with curl: its owner token, its WebTransport port and certificate hash for
// viewers of our own.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace quelt::testing {

struct Answer {
  int status = 0;
  std::string headers;  // as received, lower-cased names kept as sent
  std::string body;
  std::chrono::milliseconds took{0};
  std::optional<std::string> header(const std::string& name) const {
    std::istringstream in(headers);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon);
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (key == name) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return std::nullopt;
  }
  nlohmann::ordered_json data() const { return nlohmann::ordered_json::parse(body, nullptr, false); }
};

// A test-mode host with its own configuration folder, reached with curl.
class AdminHost {
 public:
  explicit AdminHost(std::vector<std::string> env = {})
      : http_port_(testing::free_port(SOCK_STREAM)), wt_port_(testing::free_port(SOCK_DGRAM)), env_(std::move(env)) {
    std::filesystem::create_directories(config());
  }

  // Serves a page of tests/host as `served_as` under the web folder.
  void serve(const std::string& page, const std::string& served_as) {
    const char* src = std::getenv("QUELT_SOURCE_DIR");
    const auto from = std::filesystem::path(src ? src : ".") / "tests" / "host" / page;
    const auto to = web() / served_as;
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  }

  void start() {
    auto env = env_;
    // A home of its own unless the test gives one: uploads land in its Downloads.
    if (std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("HOME="); })) {
      std::filesystem::create_directories(dir_.path() / "home");
      env.push_back("HOME=" + (dir_.path() / "home").string());
    }
    env.push_back("QUELT_CONFIG_DIR=" + config().string());
    env.push_back("QUELT_NO_MENUBAR=1");
    env.push_back("QUELT_POLICY_MACHINE_FILE=" + (dir_.path() / "machine-policies.json").string());
    env.push_back("QUELT_POLICY_USER_FILE=" + (dir_.path() / "user-policies.json").string());
    host_ = std::make_unique<Child>(
        std::vector<std::string>{"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http_port_),
                                 "--wt-port", std::to_string(wt_port_), "--log-dir", (dir_.path() / "logs").string(),
                                 "--web-dir", web().string()},
        env);
    Answer config_json;
    ASSERT_TRUE(host_->wait_for(
        [&] {
          config_json = curl({"/config.json"});
          return config_json.status == 200;
        },
        std::chrono::seconds(60)))
        << config_json.body << log();
    cert_hash_ = nlohmann::ordered_json::parse(config_json.body)["certHash"].get<std::vector<uint8_t>>();
    token_ = slurp(config() / "token");
    while (!token_.empty() && (token_.back() == '\n' || token_.back() == ' ')) token_.pop_back();
    ASSERT_FALSE(token_.empty());
  }

  // curl with the arguments given, the first being the path.
  Answer curl(std::vector<std::string> args) const {
    const std::string head = (dir_.path() / "head").string();
    const std::string body = (dir_.path() / "body").string();
    std::string command = "curl -s -g -o " + body + " -D " + head +
                          " -w '%{http_code}' 'http://127.0.0.1:" + std::to_string(http_port_) + args[0] + "'";
    for (size_t i = 1; i < args.size(); ++i) command += " '" + args[i] + "'";
    const auto start = std::chrono::steady_clock::now();
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[256];
      size_t n = 0;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    Answer a;
    a.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    a.status = out.empty() ? -1 : std::stoi(out);
    a.headers = slurp(head);
    a.body = slurp(body);
    return a;
  }
  // An API call as the owner (bearer token), with a JSON body when given.
  Answer owner(const std::string& method, const std::string& path, const std::string& body = "") const {
    std::vector<std::string> args = {path, "-X", method, "-H", "Authorization: Bearer " + token_};
    if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    return curl(args);
  }
  Answer stranger(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string& type = "application/json") const {
    std::vector<std::string> args = {path, "-X", method};
    if (!type.empty()) args.insert(args.end(), {"-H", "Content-Type: " + type});
    if (!body.empty()) args.insert(args.end(), {"--data-binary", body});
    return curl(args);
  }

  std::filesystem::path config() const { return dir_.path() / "config"; }
  std::filesystem::path web() const { return dir_.path() / "web"; }
  uint16_t http_port() const { return http_port_; }
  std::filesystem::path root() const { return dir_.path(); }
  std::string log() { return slurp(dir_.path() / "logs" / "host.log") + (host_ ? host_->err() : ""); }
  const std::string& token() const { return token_; }
  uint16_t wt_port() const { return wt_port_; }
  const std::vector<uint8_t>& cert_hash() const { return cert_hash_; }

 private:
  testing::TempDir dir_;
  uint16_t http_port_;
  uint16_t wt_port_;
  std::vector<std::string> env_;
  std::unique_ptr<Child> host_;
  std::vector<uint8_t> cert_hash_;
  std::string token_;
};

}  // namespace quelt::testing
