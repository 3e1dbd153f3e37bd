// The client side: a connected UDP socket per connection, its receive loop,
// and connect() (plus the raw connector the tests use).
#include <sys/socket.h>

#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/memory.h"
#include "webtransport/conn.h"
#include "webtransport/udp.h"

namespace quelt::wt {

namespace {

// Messages per receive call of one client connection.
constexpr size_t kClientRecvBatch = 8;

struct ClientSocket {
  explicit ClientSocket(asio::io_context& io) : socket(io) {}
  asio::ip::udp::socket socket;
};

// The client connections of the process whose receive loop still runs.
std::atomic<int> g_clients_live{0};

Task<void> client_receive_loop(std::shared_ptr<Conn> conn, std::shared_ptr<ClientSocket> cs) {
  g_clients_live.fetch_add(1);
  UdpReceiver rx(kClientRecvBatch);
  while (!conn->is_closed()) {
    boost::system::error_code ec;
    co_await cs->socket.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    // Bounded, so that a flood still lets our own packets out between reads.
    size_t packets = 0;
    for (int i = 0; i < 8 && !conn->is_closed() && rx.receive(cs->socket.native_handle()); ++i) {
      for (const RxPacket& p : rx.packets()) conn->on_packet(p.addr, p.addr_len, p.data, p.len, false);
      packets += rx.packets().size();
    }
    conn->flush_after_receive(packets);
  }
  boost::system::error_code ec;
  cs->socket.close(ec);
  // A client's connections are few and large (a viewer's picture stream):
  // what the last one of them freed goes back to the system with it. Only
  // the last: a trim walks the whole heap, and a run of connections would
  // pay for one at each end.
  conn.reset();
  cs.reset();
  if (g_clients_live.fetch_sub(1) == 1) trim_memory();
}
}  // namespace

namespace {
Task<Result<std::shared_ptr<Conn>>> open_client(asio::io_context& io, const ClientConfig& config, bool raw) {
  asio::ip::udp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = co_await resolver.async_resolve(config.host, std::to_string(config.port),
                                                 asio::redirect_error(asio::use_awaitable, ec));
  if (ec || results.empty()) co_return make_error("can't resolve " + config.host + ": " + ec.message());
  const auto remote = results.begin()->endpoint();

  auto creds = TlsCredentials::for_client();
  if (!creds) co_return creds.error();

  ConnParams params;
  params.role = Role::client;
  params.idle_timeout = config.idle_timeout;
  params.keep_alive = config.keep_alive;
  params.raw = raw;
  // The socket's descriptor is known only once it is open; the connection
  // and its socket share the strand.
  auto cs = std::make_shared<ClientSocket>(io);
  cs->socket.open(remote.protocol(), ec);
  if (!ec) cs->socket.connect(remote, ec);
  if (ec) co_return make_error("can't reach " + config.host + ": " + ec.message());
  cs->socket.non_blocking(true, ec);
  udp_socket_buffers(cs->socket.native_handle());
  auto conn = std::make_shared<Conn>(io, cs->socket.native_handle(), params);
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  ::getsockname(cs->socket.native_handle(), reinterpret_cast<sockaddr*>(&local), &local_len);

  auto result = co_await on_strand<Result<void>>(
      conn->strand(),
      [](std::shared_ptr<Conn> conn, std::shared_ptr<ClientSocket> cs, sockaddr_storage local, socklen_t local_len,
         asio::ip::udp::endpoint remote, ClientConfig config,
         std::shared_ptr<TlsCredentials> creds) -> Task<Result<void>> {
        auto init = conn->client_init(reinterpret_cast<const sockaddr*>(&local), local_len, remote.data(),
                                      static_cast<socklen_t>(remote.size()), config, creds);
        if (!init) co_return init.error();
        asio::co_spawn(conn->strand(), client_receive_loop(conn, cs), asio::detached);
        co_return Result<void>{};
      }(conn, cs, local, local_len, remote, config, *creds));
  if (!result) co_return result.error();
  co_return conn;
}
}  // namespace

Task<Result<Session>> connect(asio::io_context& io, ClientConfig config) {
  auto conn = co_await open_client(io, config, false);
  if (!conn) co_return conn.error();
  co_return co_await on_strand((*conn)->strand(), (*conn)->h3().client_session());
}

Task<Result<std::shared_ptr<Conn>>> connect_raw(asio::io_context& io, ClientConfig config) {
  auto conn = co_await open_client(io, config, true);
  if (!conn) co_return conn.error();
  if (!co_await on_strand((*conn)->strand(), (*conn)->h3().settings_ready()))
    co_return make_error("no SETTINGS from the server");
  co_return *conn;
}

}  // namespace quelt::wt
