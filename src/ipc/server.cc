#include "ipc/server.h"

#include <unistd.h>

#include <spdlog/spdlog.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <memory>

#include "base/log.h"
#include "base/log_limit.h"
#include "base/text.h"
#include "ipc/dispatch.h"
#include "ipc/names.h"
#include "messages/pipe.h"
#include "platform/local_socket.h"
#include "session/blocking.h"

namespace quelt::ipc {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;
using Acceptor = asio::local::stream_protocol::acceptor;
using Options = std::shared_ptr<const IpcServerOptions>;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Writes the whole reply, unless the peer stops reading for the idle time.
asio::awaitable<bool> write_reply(Socket& sock, const std::string& reply, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto done = co_await (asio::async_write(sock, asio::buffer(reply), kTuple) || timer.async_wait(kTuple));
  if (done.index() != 0) co_return false;
  co_return !std::get<0>(std::get<0>(done));
}

asio::awaitable<std::string> answer_of(const Options& o, std::string line) {
  auto job = session::run_blocking([o, line = std::move(line)] { return o->answer(line); });
  auto reply = co_await std::move(job);
  // The dispatch throws nothing it means to; a reply still goes out.
  if (!reply) co_return messages::pipe_error_line("the host couldn't answer that request");
  co_return std::move(*reply);
}

// Reads request lines and answers them one after another, in order. Ends
// quietly at the end of the stream, on a read or write error, on a line that
// isn't UTF-8 and after the idle time.
asio::awaitable<void> ipc_connection_task(Socket sock, Options o) {
  using namespace asio::experimental::awaitable_operators;
  const auto ex = co_await asio::this_coro::executor;
  std::string buf;
  std::array<char, 8192> chunk;
  bool ended = false;
  for (;;) {
    size_t lf = buf.find('\n');
    while (lf == std::string::npos && !ended) {
      if (buf.size() > o->line_limit) break;
      asio::steady_timer idle(ex, o->idle);
      auto got = co_await (sock.async_read_some(asio::buffer(chunk), kTuple) || idle.async_wait(kTuple));
      if (got.index() != 0) co_return;
      auto [ec, n] = std::get<0>(got);
      if (ec == asio::error::eof) {
        ended = true;
      } else if (ec) {
        co_return;
      } else {
        const size_t from = buf.size();
        buf.append(chunk.data(), n);
        lf = buf.find('\n', from);
      }
    }
    std::string line;
    if (lf != std::string::npos) {
      line = buf.substr(0, lf);
      buf.erase(0, lf + 1);
    } else if (buf.size() > o->line_limit) {
      line = std::exchange(buf, {});
    } else {
      if (buf.empty()) co_return;  // the end, with no last line
      line = std::exchange(buf, {});
    }
    if (line.size() > o->line_limit) {
      (void)co_await write_reply(sock, messages::pipe_error_line("bad request: line too long"), o->idle);
      co_return;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!messages::pipe_line_readable(line)) co_return;
    const std::string reply = co_await answer_of(o, std::move(line));
    if (!co_await write_reply(sock, reply, o->idle)) co_return;
    if (ended && buf.empty()) co_return;
  }
}

asio::awaitable<void> ipc_accept_loop(Acceptor acceptor, LockFile lock, Options o) {
  (void)lock;  // held for as long as this loop serves
  const auto ex = co_await asio::this_coro::executor;
  const uid_t own = ::geteuid();
  for (;;) {
    auto [ec, sock] = co_await acceptor.async_accept(kTuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      log_warn_limited("ipc-accept", "ipc: " + ec.message());
      asio::steady_timer pause(ex, o->accept_pause);
      (void)co_await pause.async_wait(kTuple);
      continue;
    }
    auto peer = local_peer_uid(sock.native_handle());
    if (!peer || *peer != own) {
      // Closed unanswered, whatever it sends.
      log_warn_limited("ipc-peer", "ipc: refused a program of another user (uid " +
                                       (peer ? std::to_string(*peer) : std::string("unknown")) + ")");
      continue;
    }
    asio::co_spawn(ex, ipc_connection_task(std::move(sock), o), [](std::exception_ptr e) {
      if (e) spdlog::warn("ipc: a connection ended with an error");
    });
  }
}

}  // namespace

Result<void> ipc_serve(asio::io_context& io, IpcServerOptions options) {
  auto listener = local_listen(options.socket);
  if (!listener) return listener.error();
  Acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.assign(asio::local::stream_protocol(), listener->fd.get(), ec);
  if (ec) return make_error("create " + options.socket.string() + ": " + ec.message());
  (void)listener->fd.release();
  auto o = std::make_shared<const IpcServerOptions>(std::move(options));
  spdlog::info("control socket {}", log_escape(o->socket.string()));
  asio::co_spawn(io, ipc_accept_loop(std::move(acceptor), std::move(listener->lock), o), [](std::exception_ptr e) {
    if (e) spdlog::warn("ipc: the control socket stopped taking connections");
  });
  return {};
}

Result<std::filesystem::path> ipc_server_start(asio::io_context& io, ControlHost host) {
  IpcServerOptions options;
  options.socket = ipc_socket_path();
  if (auto other = ipc_folder_served_by_another())
    return make_error("create " + options.socket.string() + ": " + *other);
  // What killed hosts of any folder left there goes before ours is made.
  if (const size_t swept = local_socket_dir_sweep(options.socket.parent_path()); swept > 0) {
    spdlog::info("control socket: removed {} socket(s) that ended hosts left", swept);
  }
  const auto path = options.socket;
  options.answer = [host = std::move(host)](std::string_view line) { return ipc_answer_line(host, line); };
  if (auto served = ipc_serve(io, std::move(options)); !served) return served.error();
  return path;
}

}  // namespace quelt::ipc
