// A bare WebTransport server on loopback (a fresh certificate, a runtime of
// four threads) and client sessions pinned to it: the transport alone, which
// the benches of what runs over it take as their reference.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "webtransport/cert.h"
#include "webtransport/webtransport.h"

namespace quelt::bench {

struct BareWt {
  BareWt() {
    auto id = wt::cert_generate({"127.0.0.1"}, std::chrono::system_clock::now(), std::chrono::seconds(86400));
    if (!id) std::abort();
    const auto h = wt::wt_cert_hash(*id);
    hash.assign(h.begin(), h.end());
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
    wt::ServerConfig cfg;
    cfg.identity = *id;
    cfg.listen.address = "127.0.0.1";
    endpoint = *wt::Endpoint::bind(io, cfg);
  }
  ~BareWt() {
    endpoint.close();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
  BareWt(const BareWt&) = delete;
  BareWt& operator=(const BareWt&) = delete;

  // A session to the endpoint; an empty one when the connect failed.
  wt::Session connect() {
    wt::ClientConfig c;
    c.host = "127.0.0.1";
    c.port = endpoint.port();
    c.cert_hashes = {hash};
    return boost::asio::co_spawn(
               io,
               [](boost::asio::io_context& io, wt::ClientConfig c) -> wt::Task<wt::Session> {
                 auto s = co_await wt::connect(io, c);
                 co_return s ? *s : wt::Session();
               }(io, c),
               boost::asio::use_future)
        .get();
  }

  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
  std::vector<std::thread> threads;
  wt::Endpoint endpoint;
  std::vector<uint8_t> hash;
};

}  // namespace quelt::bench
