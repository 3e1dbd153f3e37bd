// Tests' update service: a Python web server on a loopback port serving the
// files of its own folder, and the signing of release manifests with the key
// the test build trusts.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "paths/paths.h"
#include "platform/port_child_testing.h"
#include "platform/process.h"
#include "testing/temp_dir.h"
#include "update/manifest.h"

namespace quelt::testing {

// Each request's path goes to `requests.log` in its folder.
class UpdateService {
 public:
  UpdateService() {
    static const char* kServer = R"(
import http.server, os, sys
os.chdir(sys.argv[1])
class H(http.server.SimpleHTTPRequestHandler):
    def log_request(self, code='-', size='-'):
        with open('requests.log', 'a') as f:
            f.write(self.path + '\n')
    def log_message(self, fmt, *args):
        pass
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)";
    server_.emplace(ProcessCommand{.program = "/usr/bin/python3", .args = {"-c", kServer, dir_.path().string()}});
    base_ = "http://127.0.0.1:" + server_->port();
  }

  const std::string& base() const { return base_; }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  void remove(const std::string& name) const { std::filesystem::remove(dir_ / name); }
  // Publishes `script` as `install.sh` with a signed manifest naming it as
  // `version`, valid for an hour.
  void publish(const std::string& script, const std::string& version = "0.22.0") const {
    put("install.sh", script);
    put_manifest(version, sha256_of(script), static_cast<int64_t>(::time(nullptr)) + 3600);
  }
  // `manifest.json` as given, signed; for this build's release line and
  // platform unless `channel` and `platform` say another, with `extra`
  // (`, "key": value`) inside the object.
  void put_manifest(const std::string& version, const std::string& sha256, int64_t expires,
                    std::string_view channel = update::update_channel(),
                    std::string_view platform = update::update_platform(), std::string_view extra = {}) const {
    put("manifest.json", R"({"version": ")" + version + R"(", "sha256": ")" + sha256 + R"(", "expires": )" +
                             std::to_string(expires) + R"(, "channel": ")" + std::string(channel) +
                             R"(", "platform": ")" + std::string(platform) + "\"" + std::string(extra) + "}\n");
    sign("manifest.json");
  }
  // Signs the file `name` as it stands into `name.sig` with the key the test
  // build trusts.
  void sign(const std::string& name) const {
    ProcessCommand c;
    c.program = "openssl";
    c.args = {"pkeyutl",
              "-sign",
              "-rawin",
              "-inkey",
              (source_root() / "src/update/testdata/update_test_key.pem").string(),
              "-in",
              (dir_ / name).string(),
              "-out",
              (dir_ / (name + ".sig")).string()};
    auto ran = process_run(c);
    ASSERT_TRUE(ran && ran->success()) << (ran ? ran->err : ran.message());
  }
  // Lower-case hex, by the system's own tool.
  std::string sha256_of(const std::string& bytes) const {
    put("digest.tmp", bytes);
    auto ran = process_run(ProcessCommand{.program = "sha256sum", .args = {(dir_ / "digest.tmp").string()}});
    if (!ran || !ran->success() || ran->out.size() < 64) throw std::runtime_error("sha256sum");
    return ran->out.substr(0, 64);
  }
  size_t requests(std::string_view path) const {
    std::ifstream in(dir_ / "requests.log");
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line == path;
    return n;
  }

 private:
  TempDir dir_;
  std::optional<PortChild> server_;
  std::string base_;
};

}  // namespace quelt::testing
