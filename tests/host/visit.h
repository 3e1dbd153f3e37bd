// A viewer of our own WebTransport client against a test host: it says
// hello, reads the first messages' kinds until the welcome, and tells how
// its session ended. For tests that ask whether a credential lets one in.
#pragma once

#include <nlohmann/json.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime.h"
#include "testing/run_awaitable.h"
#include "webtransport/webtransport.h"
#include "wt_client.h"

namespace quelt::testing {

struct Visit {
  std::vector<std::string> kinds;
  std::string closed;                    // the host's reason when it ended the session
  std::vector<nlohmann::json> messages;  // the messages of `kinds`, whole
  bool welcomed() const { return std::find(kinds.begin(), kinds.end(), "welcome") != kinds.end(); }
  // The device pass the host gave, when it gave one.
  std::string pass() const {
    for (const auto& m : messages) {
      if (m.value("t", "") == "pass") return m.value("pass", "");
    }
    return "";
  }
};

// With `hold` a welcomed viewer stays until the host closes its session;
// with `heard` too it sends an empty datagram each second meanwhile, so the
// host hears a live viewer and ends the session for another reason.
inline boost::asio::awaitable<Visit> visit_with(boost::asio::io_context& io, wt::ClientConfig config, std::string hello,
                                                bool hold, bool heard = false) {
  Visit v;
  auto session = co_await wt::connect(io, config);
  if (!session) {
    v.closed = "connect: " + session.message();
    co_return v;
  }
  auto control = co_await session->open_bidi();
  if (!control) {
    v.closed = "no control stream";
    co_return v;
  }
  std::vector<uint8_t> frame = {static_cast<uint8_t>(hello.size()), 0, 0, 0};
  frame.insert(frame.end(), hello.begin(), hello.end());
  (void)co_await control->send.write(frame);
  while (!v.welcomed() && v.kinds.size() < 8) {
    auto head = co_await control->recv.read_exact(4);
    if (!head) break;
    size_t len = (*head)[0] | ((*head)[1] << 8) | ((*head)[2] << 16) | (size_t((*head)[3]) << 24);
    auto body = co_await control->recv.read_exact(len);
    if (!body) break;
    auto msg = nlohmann::json::parse(std::string(body->begin(), body->end()), nullptr, false);
    v.kinds.push_back(msg.is_object() ? msg.value("t", "?") : "?");
    if (msg.is_object()) v.messages.push_back(msg);
  }
  if (v.welcomed() && !hold) {
    session->close(0, "done");
    co_return v;
  }
  if (v.welcomed() && heard) {
    boost::asio::steady_timer tick(io);
    while (!session->is_closed()) {
      (void)session->send_datagram(std::span<const uint8_t>());
      tick.expires_after(std::chrono::seconds(1));
      co_await tick.async_wait(boost::asio::use_awaitable);
    }
  }
  v.closed = (co_await session->closed()).reason;
  co_return v;
}

// On a runtime of its own, at most a minute.
inline Visit visit_test_host(uint16_t wt_port, std::vector<uint8_t> cert_hash, std::string hello, bool hold = false,
                             bool heard = false) {
  auto runtime = Runtime::build(2);
  if (!runtime) return Visit{{}, runtime.message(), {}};
  auto v = run_awaitable(
      **runtime,
      visit_with((*runtime)->context(), test_host_client(wt_port, std::move(cert_hash)), std::move(hello), hold, heard),
      std::chrono::seconds(60));
  return v ? *v : Visit{{}, "no outcome", {}};
}

}  // namespace quelt::testing
