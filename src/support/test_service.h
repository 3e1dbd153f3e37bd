// Tests' support service: a Python web server on a loopback port answering
// POST and DELETE /api/support as told and recording every call.
#pragma once

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/port_child_testing.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace quelt::testing {

class SupportService {
 public:
  SupportService() {
    static const char* kServer = R"(
import http.server, json, os, sys
os.chdir(sys.argv[1])
class H(http.server.BaseHTTPRequestHandler):
    def answer(self):
        n = int(self.headers.get('content-length') or 0)
        call = {'method': self.command, 'path': self.path,
                'body': self.rfile.read(n).decode(), 'cancel': self.headers.get('x-cancel')}
        with open('calls.log', 'a') as f:
            f.write(json.dumps(call) + '\n')
        with open('answer.json') as f:
            status, body = json.load(f)
        out = body.encode()
        self.send_response(status)
        self.send_header('content-type', 'application/json')
        self.send_header('content-length', str(len(out)))
        self.end_headers()
        self.wfile.write(out)
    do_POST = answer
    do_DELETE = answer
    def log_message(self, *args):
        pass
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)";
    answer(200, R"({"code":"123-456","cancel":"c1"})");
    server_.emplace(ProcessCommand{.program = "/usr/bin/python3", .args = {"-c", kServer, dir_.path().string()}});
    base_ = "http://127.0.0.1:" + server_->port();
  }

  const std::string& base() const { return base_; }
  // What the next calls get: a status and a body.
  void answer(int status, const std::string& body) const {
    std::ofstream(dir_ / "answer.json", std::ios::trunc) << nlohmann::json::array({status, body}).dump();
  }
  // Every call so far: {"method", "path", "body", "cancel"}.
  std::vector<nlohmann::json> calls() const {
    std::ifstream in(dir_ / "calls.log");
    std::vector<nlohmann::json> out;
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  TempDir dir_;
  std::optional<PortChild> server_;
  std::string base_;
};

}  // namespace quelt::testing
