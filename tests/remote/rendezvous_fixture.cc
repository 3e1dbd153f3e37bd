#include "rendezvous_fixture.h"

#include <openssl/evp.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "state/host_key.h"

namespace quelt::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

std::string host_id_of(const std::string& point) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(point.data(), point.size(), digest, &n, EVP_sha256(), nullptr);
  return base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest), 16));
}

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Checks an `auth` message against the path's id and the nonce sent.
std::string auth_error(const nlohmann::json& m, const std::string& id, const std::string& nonce) {
  if (!m.contains("key") || !m["key"].is_string() || !m.contains("sig") || !m["sig"].is_string()) return "fields";
  auto key = base64::decode_url(m["key"].get<std::string>());
  auto sig = base64::decode_url(m["sig"].get<std::string>());
  if (!key || key->size() != 65) return "key";
  if (!sig || sig->size() != 64) return "sig length";
  if (host_id_of(*key) != id) return "id";
  std::string text = "quelt-signal-v1\n" + nonce;
  if (!p256_verify(bytes(*key), bytes(text), bytes(*sig))) return "signature";
  return "";
}

}  // namespace

struct RendezvousFixture::Impl {
  // Declared first, gone last: the coroutines the context drops still use them.
  std::optional<asio::ssl::context> tls;
  struct Link;
  std::vector<std::shared_ptr<Link>> links;  // by connection index, touched on the io thread only
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mu;
  std::vector<Connection> conns;
  bool hold_ready = false;
  bool answer_pings = true;
  bool drop_at_once = false;
  uint64_t nonce_counter = 0;

  // Per connection: what to send, written by one writer.
  struct Out {
    enum Kind { kText, kBinary, kClose, kDrop } kind;
    std::string data;
  };
  struct Link {
    std::deque<Out> queue;
    std::unique_ptr<asio::steady_timer> wake;
  };

  void push(size_t index, Out out) {
    asio::post(io, [this, index, out = std::move(out)]() mutable {
      if (index >= links.size()) return;
      links[index]->queue.push_back(std::move(out));
      links[index]->wake->cancel();
    });
  }
  // On the io thread.
  static void push_to(Link& link, Out out) {
    link.queue.push_back(std::move(out));
    link.wake->cancel();
  }

  // Browsers on the connect path, by the sessions of their offers.
  std::vector<std::shared_ptr<Link>> browser_links;             // io thread only
  std::map<std::string, std::shared_ptr<Link>> offer_sessions;  // io thread only
  uint64_t offer_counter = 0;
  std::string ice_servers = "[]";
  std::optional<std::string> connect_hello;                                     // under mu
  std::function<std::optional<std::string>(const std::string&)> connect_reply;  // under mu

  // The connect path's JSON is made outside its coroutine: GCC 12 frees
  // temporaries of a coroutine's braced lists and conditionals twice.
  static std::string browser_hello_text(bool online, const std::string& servers,
                                        const std::optional<std::string>& scripted) {
    if (scripted) return *scripted;
    nlohmann::json hello{{"t", "hello"}, {"online", online}, {"iceServers", nlohmann::json::parse(servers)}};
    return hello.dump();
  }
  static std::string offer_text(const std::string& session, const nlohmann::json& sdp, const std::string& ip,
                                const std::string& servers) {
    nlohmann::json offer{
        {"t", "offer"}, {"session", session}, {"sdp", sdp}, {"ip", ip}, {"iceServers", nlohmann::json::parse(servers)}};
    return offer.dump();
  }

  // One message from a browser: an offer goes to the newest host
  // connection, or the scripted reply back.
  void on_browser_text(const std::string& text, const std::shared_ptr<Link>& link, const std::string& ip,
                       const std::string& servers,
                       const std::function<std::optional<std::string>(const std::string&)>& reply) {
    auto m = nlohmann::json::parse(text, nullptr, false);
    if (!m.is_object() || m.value("t", "") != "offer" || !m.contains("sdp")) return;
    if (reply) {
      if (auto answer = reply(m["sdp"].is_string() ? m["sdp"].get<std::string>() : "")) {
        push_to(*link, {Out::kText, *answer});
      }
      return;
    }
    const std::string session = "web-" + std::to_string(++offer_counter);
    offer_sessions[session] = link;
    if (!links.empty()) push_to(*links.back(), {Out::kText, offer_text(session, m["sdp"], ip, servers)});
  }

  // The connect path: hello with whether the host is up, then each offer
  // relayed to the newest host connection and its answer back.
  template <class Ws>
  asio::awaitable<void> serve_browser(Ws& ws, std::string ip) {
    auto link = std::make_shared<Link>();
    link->wake = std::make_unique<asio::steady_timer>(io);
    browser_links.push_back(link);
    auto done = std::make_shared<bool>(false);
    asio::co_spawn(io, writer(ws, link, done), asio::detached);
    bool online = false;
    std::string servers;
    std::optional<std::string> scripted_hello;
    std::function<std::optional<std::string>(const std::string&)> reply;
    {
      std::lock_guard lock(mu);
      for (const auto& c : conns) online |= c.auth_ok && !c.ended;
      servers = ice_servers;
      scripted_hello = connect_hello;
      reply = connect_reply;
    }
    Out hello_out{Out::kText, browser_hello_text(online, servers, scripted_hello)};
    push_to(*link, std::move(hello_out));
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      auto [ec, n] = co_await ws.async_read(buffer, kTuple);
      if (ec) break;
      on_browser_text(beast::buffers_to_string(buffer.data()), link, ip, servers, reply);
    }
    *done = true;
    link->wake->cancel();
  }

  template <class Ws>
  asio::awaitable<void> writer(Ws& ws, std::shared_ptr<Link> link, std::shared_ptr<bool> done) {
    while (!*done) {
      while (!link->queue.empty()) {
        Out out = std::move(link->queue.front());
        link->queue.pop_front();
        if (out.kind == Out::kDrop) {
          boost::system::error_code ignored;
          beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
          beast::get_lowest_layer(ws).socket().close(ignored);
          *done = true;
          co_return;
        }
        if (out.kind == Out::kClose) {
          co_await ws.async_close(websocket::close_code::normal, kTuple);
          *done = true;
          co_return;
        }
        ws.text(out.kind == Out::kText);
        auto [ec, n] = co_await ws.async_write(asio::buffer(out.data), kTuple);
        if (ec) co_return;
      }
      link->wake->expires_after(std::chrono::hours(1));
      co_await link->wake->async_wait(kTuple);
    }
  }

  template <class Ws>
  asio::awaitable<void> serve(Ws& ws, std::string target) {
    size_t index = 0;
    std::string nonce;
    {
      std::lock_guard lock(mu);
      index = conns.size();
      Connection c;
      c.target = target;
      c.opened = std::chrono::steady_clock::now();
      nonce = "nonce-" + std::to_string(++nonce_counter);
      c.nonce = nonce;
      conns.push_back(std::move(c));
    }
    auto link = std::make_shared<Link>();
    link->wake = std::make_unique<asio::steady_timer>(io);
    if (links.size() <= index) links.resize(index + 1);
    links[index] = link;
    auto done = std::make_shared<bool>(false);
    asio::co_spawn(io, writer(ws, link, done), asio::detached);

    const std::string marker = "/signal/host/";
    size_t at = target.rfind(marker);
    const std::string id = at == std::string::npos ? "" : target.substr(at + marker.size());
    push(index, {Out::kText, nlohmann::json{{"t", "challenge"}, {"nonce", nonce}}.dump()});
    bool drop_now = false;
    {
      std::lock_guard lock(mu);
      drop_now = drop_at_once;
    }
    if (drop_now) push(index, {Out::kClose, {}});

    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      auto [ec, n] = co_await ws.async_read(buffer, kTuple);
      if (ec) {
        std::lock_guard lock(mu);
        conns[index].ended = true;
        if (ec == websocket::error::closed) conns[index].closed_by_host = true;
        break;
      }
      if (!ws.got_text()) continue;
      std::string text = beast::buffers_to_string(buffer.data());
      bool pong = false;
      bool ready = false;
      {
        std::lock_guard lock(mu);
        conns[index].texts.push_back(text);
        if (text == "ping") {
          pong = answer_pings;
        } else {
          auto m = nlohmann::json::parse(text, nullptr, false);
          if (m.is_object() && m.contains("session") && m["session"].is_string()) {
            auto to = offer_sessions.find(m["session"].get<std::string>());
            if (to != offer_sessions.end()) push_to(*to->second, {Out::kText, text});
          }
          if (m.is_object() && m.value("t", "") == "auth") {
            conns[index].auth_error = auth_error(m, id, nonce);
            conns[index].auth_ok = conns[index].auth_error.empty();
            ready = conns[index].auth_ok && !hold_ready;
          }
        }
      }
      if (pong) push(index, {Out::kText, "pong"});
      if (ready) push(index, {Out::kText, R"({"t":"ready"})"});
    }
    *done = true;
    link->wake->cancel();
  }

  asio::awaitable<void> accept_one(tcp::socket socket) {
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> req;
    if (tls) {
      websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(socket), *tls);
      auto [hec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, kTuple);
      if (hec) co_return;
      auto [rec, rn] = co_await beast::http::async_read(ws.next_layer(), buffer, req, kTuple);
      if (rec) co_return;
      auto [aec] = co_await ws.async_accept(req, kTuple);
      if (aec) co_return;
      co_await route(ws, std::string(req.target()));
    } else {
      websocket::stream<beast::tcp_stream> ws(std::move(socket));
      auto [rec, rn] = co_await beast::http::async_read(ws.next_layer(), buffer, req, kTuple);
      if (rec) co_return;
      auto [aec] = co_await ws.async_accept(req, kTuple);
      if (aec) co_return;
      co_await route(ws, std::string(req.target()));
    }
  }

  // The browser's address, or nothing; outside the coroutine, as above.
  template <class Ws>
  static std::string peer_ip(Ws& ws) {
    boost::system::error_code ec;
    auto peer = beast::get_lowest_layer(ws).socket().remote_endpoint(ec);
    return ec ? std::string() : peer.address().to_string();
  }

  template <class Ws>
  asio::awaitable<void> route(Ws& ws, std::string target) {
    if (target.find("/signal/connect/") != std::string::npos) {
      std::string ip = peer_ip(ws);
      // The check takes the coroutine for a loop and `target`'s move in the
      // other branch for an earlier round's: the branches are exclusive.
      // NOLINTNEXTLINE(bugprone-use-after-move)
      co_await serve_browser(ws, std::move(ip));
    } else {
      co_await serve(ws, std::move(target));
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(io, accept_one(std::move(socket)), asio::detached);
    }
  }
};

RendezvousFixture::RendezvousFixture(std::optional<Tls> tls) : impl_(std::make_unique<Impl>()) {
  if (tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(tls->cert_pem_file);
    impl_->tls->use_private_key_file(tls->key_pem_file, asio::ssl::context::pem);
  }
  tcp::endpoint where(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(where.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(where);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

RendezvousFixture::~RendezvousFixture() {
  impl_->io.stop();
  impl_->thread.join();
  // What the dropped coroutines hold goes with them, before the context.
  impl_->links.clear();
  impl_->browser_links.clear();
  impl_->offer_sessions.clear();
}

uint16_t RendezvousFixture::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string RendezvousFixture::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

void RendezvousFixture::set_hold_ready(bool hold) {
  std::lock_guard lock(impl_->mu);
  impl_->hold_ready = hold;
}

void RendezvousFixture::set_ice_servers(std::string json_array) {
  std::lock_guard lock(impl_->mu);
  impl_->ice_servers = std::move(json_array);
}

void RendezvousFixture::set_connect_hello(std::optional<std::string> hello) {
  std::lock_guard lock(impl_->mu);
  impl_->connect_hello = std::move(hello);
}

void RendezvousFixture::set_connect_reply(
    std::function<std::optional<std::string>(const std::string& offer_sdp)> reply) {
  std::lock_guard lock(impl_->mu);
  impl_->connect_reply = std::move(reply);
}

void RendezvousFixture::set_drop_at_once(bool drop) {
  std::lock_guard lock(impl_->mu);
  impl_->drop_at_once = drop;
}

void RendezvousFixture::set_answer_pings(bool answer) {
  std::lock_guard lock(impl_->mu);
  impl_->answer_pings = answer;
}

namespace {
size_t newest(const std::vector<RendezvousFixture::Connection>& c) { return c.empty() ? 0 : c.size() - 1; }
}  // namespace

void RendezvousFixture::send_text(std::string text) {
  impl_->push(newest(connections()), {Impl::Out::kText, std::move(text)});
}

void RendezvousFixture::send_binary(std::string bytes) {
  impl_->push(newest(connections()), {Impl::Out::kBinary, std::move(bytes)});
}

void RendezvousFixture::close() { impl_->push(newest(connections()), {Impl::Out::kClose, {}}); }

void RendezvousFixture::drop() { impl_->push(newest(connections()), {Impl::Out::kDrop, {}}); }

std::vector<RendezvousFixture::Connection> RendezvousFixture::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->conns;
}

bool RendezvousFixture::wait_for(const std::function<bool(const std::vector<Connection>&)>& done,
                                 std::chrono::milliseconds limit) const {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done(connections())) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool make_test_ca(const std::string& dir) {
  const std::string q = "'" + dir + "'";
  std::string script =
      "set -e; cd " + q +
      "; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=test-ca"
      " -keyout ca.key -out ca.pem 2>/dev/null"
      "; openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1"
      " -keyout server.key -out server.csr 2>/dev/null"
      "; printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf"
      "; openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf"
      " -out server.pem 2>/dev/null";
  return std::system(script.c_str()) == 0;
}

}  // namespace quelt::testing
