// A web listener on a free loopback port serving one router, and curl
// against it, for the sign-in routes' tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/runtime.h"
#include "platform/process.h"
#include "testing/temp_dir.h"
#include "web/assembly.h"

namespace quelt::signin::testing {

struct CurlAnswer {
  int status = 0;
  std::string body;
  std::string headers;  // as sent, lines ending in CRLF
};

class TestServer {
 public:
  TestServer() {
    auto built = Runtime::build(2);
    EXPECT_TRUE(built.ok()) << built.message();
    runtime_ = std::move(*built);
  }
  boost::asio::io_context& io() { return runtime_->context(); }

  // Serves `features` with no web client folder; returns the port.
  uint16_t start(web::FeatureRouters features) {
    web::WebRouterOptions o;
    o.web_dir = dir_ / "web";
    o.features = std::move(features);
    auto service = web::web_router_build(std::move(o));
    EXPECT_TRUE(service) << service.message();
    auto sockets = web::tcp_listen_all({"127.0.0.1"}, 0);
    EXPECT_EQ(sockets.error, 0) << sockets.message;
    port_ = sockets.sockets.at(0).port();
    web::WebListeners l;
    l.main_listeners = std::move(sockets.sockets);
    auto started = web::web_listeners_start(io(), *service, std::move(l));
    EXPECT_TRUE(started) << started.message();
    return port_;
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // curl with `args` (the address among them); status, body and headers.
  CurlAnswer curl(std::vector<std::string> args) const {
    ProcessCommand c;
    c.program = "curl";
    c.args = {"-sS", "--noproxy", "*", "--max-time", "30", "-D", (dir_ / "headers").string(), "-w", "\n%{http_code}"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    auto ran = process_run(c);
    CurlAnswer a;
    if (!ran) {
      ADD_FAILURE() << ran.message();
      return a;
    }
    const size_t cut = ran->out.rfind('\n');
    a.status = std::atoi(ran->out.substr(cut + 1).c_str());
    a.body = ran->out.substr(0, cut);
    auto headers = read_file(dir_ / "headers");
    if (headers.bytes) a.headers = *headers.bytes;
    return a;
  }

 private:
  quelt::testing::TempDir dir_;
  std::unique_ptr<Runtime> runtime_;
  uint16_t port_ = 0;
};

}  // namespace quelt::signin::testing
