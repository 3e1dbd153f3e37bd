#include "testing/devtools.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace quelt::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

Result<DevToolsEndpoint> devtools_endpoint_parse(std::string_view text) {
  auto eol = text.find('\n');
  if (eol == std::string_view::npos) return make_error("DevToolsActivePort has no second line");
  std::string_view port_text = text.substr(0, eol);
  if (!port_text.empty() && port_text.back() == '\r') port_text.remove_suffix(1);
  std::string_view path = text.substr(eol + 1);
  if (auto end = path.find_first_of("\r\n"); end != std::string_view::npos) path = path.substr(0, end);
  DevToolsEndpoint out;
  auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), out.port);
  if (ec != std::errc() || ptr != port_text.data() + port_text.size() || out.port == 0) {
    return make_error("DevToolsActivePort has no port on its first line");
  }
  if (path.empty() || path.front() != '/') return make_error("DevToolsActivePort has no endpoint path");
  out.path = std::string(path);
  return out;
}

Result<DevToolsEndpoint> devtools_endpoint_wait(const std::filesystem::path& profile_dir,
                                                std::chrono::milliseconds limit) {
  const auto file = profile_dir / "DevToolsActivePort";
  const auto deadline = Clock::now() + limit;
  std::string last = "no DevToolsActivePort in " + profile_dir.string();
  for (;;) {
    std::ifstream in(file);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      auto parsed = devtools_endpoint_parse(ss.str());
      if (parsed) return parsed;
      last = parsed.message();  // possibly written half-way
    }
    if (Clock::now() >= deadline) return make_error(last);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Result<DevToolsPage> devtools_open_page(const std::filesystem::path& profile_dir, std::string_view url_prefix,
                                        std::chrono::milliseconds limit) {
  auto at = devtools_endpoint_wait(profile_dir, limit);
  if (!at) return at.error();
  auto dt = DevTools::connect(*at);
  if (!dt) return dt.error();
  auto session = (*dt)->attach_page(url_prefix);
  if (!session) return session.error();
  return DevToolsPage{std::move(*dt), std::move(*session)};
}

struct DevTools::Impl {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  uint64_t next_id = 1;
  bool broken = false;
  std::deque<json> events;  // the latest ones only

  // Runs the io_context until `done` or the deadline; on the deadline the
  // socket's operations are cancelled and the client is marked broken.
  bool run_until(const bool& done, Clock::time_point deadline) {
    io.restart();
    while (!done && Clock::now() < deadline) io.run_one_until(deadline);
    if (done) return true;
    beast::get_lowest_layer(ws).socket().cancel();
    io.restart();
    io.run();
    broken = true;
    return false;
  }

  Result<json> read(Clock::time_point deadline) {
    beast::flat_buffer buf;
    bool done = false;
    beast::error_code err;
    ws.async_read(buf, [&](beast::error_code ec, size_t) {
      err = ec;
      done = true;
    });
    if (!run_until(done, deadline)) return make_error("no message from the browser in time");
    if (err) {
      broken = true;
      return make_error("DevTools connection: " + err.message());
    }
    auto msg = json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
    if (!msg.is_object()) return make_error("DevTools sent something that isn't a JSON object");
    return msg;
  }

  Result<void> write(const std::string& text, Clock::time_point deadline) {
    bool done = false;
    beast::error_code err;
    ws.text(true);
    ws.async_write(asio::buffer(text), [&](beast::error_code ec, size_t) {
      err = ec;
      done = true;
    });
    if (!run_until(done, deadline)) return make_error("couldn't send to the browser in time");
    if (err) {
      broken = true;
      return make_error("DevTools connection: " + err.message());
    }
    return {};
  }
};

DevTools::DevTools(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DevTools::~DevTools() {
  if (!impl_->broken) {
    beast::error_code ec;
    beast::get_lowest_layer(impl_->ws).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  }
}

Result<std::unique_ptr<DevTools>> DevTools::connect(const DevToolsEndpoint& at, std::chrono::milliseconds limit) {
  auto impl = std::make_unique<Impl>();
  const auto deadline = Clock::now() + limit;
  // Loopback only: the endpoint file names a port on this machine.
  const asio::ip::tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), at.port);
  bool done = false;
  beast::error_code err;
  beast::get_lowest_layer(impl->ws).async_connect(ep, [&](beast::error_code ec) {
    err = ec;
    done = true;
  });
  if (!impl->run_until(done, deadline)) return make_error("couldn't reach the browser's DevTools port in time");
  if (err) return make_error("couldn't reach the browser's DevTools port: " + err.message());
  done = false;
  impl->ws.async_handshake("127.0.0.1:" + std::to_string(at.port), at.path, [&](beast::error_code ec) {
    err = ec;
    done = true;
  });
  if (!impl->run_until(done, deadline)) return make_error("the DevTools handshake took too long");
  if (err) return make_error("DevTools handshake: " + err.message());
  return std::unique_ptr<DevTools>(new DevTools(std::move(impl)));
}

Result<json> DevTools::call(std::string_view method, const json& params, std::string_view session,
                            std::chrono::milliseconds limit) {
  Impl& s = *impl_;
  if (s.broken) return make_error("the DevTools connection is unusable after an earlier failure");
  const auto deadline = Clock::now() + limit;
  const uint64_t id = s.next_id++;
  json msg = {{"id", id}, {"method", method}, {"params", params}};
  if (!session.empty()) msg["sessionId"] = session;
  if (auto sent = s.write(msg.dump(), deadline); !sent) return sent.error();
  for (;;) {
    auto got = s.read(deadline);
    if (!got) return make_error(std::string(method) + ": " + got.message());
    if (!got->contains("id")) {
      s.events.push_back(std::move(*got));
      if (s.events.size() > 1000) s.events.pop_front();
      continue;
    }
    if ((*got)["id"] != id) continue;  // an answer to a call that ran out of time is never read: see `broken`
    if (got->contains("error")) {
      const json& e = (*got)["error"];
      return make_error(std::string(method) + ": " + e.value("message", e.dump()));
    }
    return got->value("result", json::object());
  }
}

Result<std::string> DevTools::attach_page(std::string_view url_prefix, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto targets = call("Target.getTargets", json::object(), {}, limit);
    if (!targets) return targets.error();
    for (const auto& t : (*targets)["targetInfos"]) {
      const std::string url = t.value("url", "");
      if (t.value("type", "") != "page" || url.compare(0, url_prefix.size(), url_prefix) != 0) continue;
      auto attached = call("Target.attachToTarget", {{"targetId", t["targetId"]}, {"flatten", true}}, {}, limit);
      if (!attached) return attached.error();
      const std::string session = attached->value("sessionId", std::string());
      // The target may still show its first empty document: wait for the
      // page itself to have loaded.
      for (;;) {
        // A navigation under way can end an evaluation's context: that is tried again.
        auto state = evaluate(session, "[location.href, document.readyState]", limit);
        if (state) {
          const std::string href = (*state)[0];
          if (href.compare(0, url_prefix.size(), url_prefix) == 0 && (*state)[1] == "complete") return session;
        }
        if (Clock::now() >= deadline) {
          return make_error("the page at " + std::string(url_prefix) + " didn't load in time" +
                            (state ? std::string() : ": " + state.message()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if (Clock::now() >= deadline) return make_error("no page at " + std::string(url_prefix) + " in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Result<json> DevTools::evaluate(std::string_view session, std::string_view expression,
                                std::chrono::milliseconds limit) {
  json params = {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}};
  auto r = call("Runtime.evaluate", params, session, limit);
  if (!r) return r.error();
  if (r->contains("exceptionDetails")) {
    const json& ex = (*r)["exceptionDetails"];
    std::string text = ex.value("text", "exception");
    if (ex.contains("exception") && ex["exception"].contains("description")) {
      text += ": " + ex["exception"]["description"].get<std::string>();
    }
    return make_error(text);
  }
  return (*r)["result"].value("value", json());
}

std::vector<json> DevTools::events(std::string_view method) const {
  std::vector<json> out;
  for (const auto& e : impl_->events) {
    if (e.value("method", "") == method) out.push_back(e);
  }
  return out;
}

}  // namespace quelt::testing
