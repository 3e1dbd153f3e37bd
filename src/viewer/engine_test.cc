// The engine against a small scripted host of the test's own, built on the
// project's WebTransport server: /config.json from a plain HTTP thread, then
// a session that answers the hello as each test scripts it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/runtime.h"
#include "base/task_group.h"
#include "messages/control_frame.h"
#include "messages/server_msg.h"
#include "testing/free_port.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "viewer/computers.h"
#include "viewer/net.h"
#include "viewer/prefs.h"
#include "viewer/spawn.h"
#include "webtransport/cert.h"
#include "webtransport/webtransport.h"

namespace quelt::viewer {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Answers every request with one fixed body, until dropped.
class ConfigServer {
 public:
  explicit ConfigServer(std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    testing::sys_ok(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), "bind");
    socklen_t len = sizeof a;
    testing::sys_ok(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), "getsockname");
    port_ = ntohs(a.sin_port);
    testing::sys_ok(::listen(fd_, 16), "listen");
    thread_ = std::thread([this] { serve(); });
  }
  ~ConfigServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[2048];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_.size()) +
          "\r\nConnection: close\r\n\r\n" + body_;
      (void)!::write(c, answer.data(), answer.size());
      ::close(c);
    }
  }
  std::string body_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string frame_of(const json& v) {
  std::string frame;
  if (!messages::control_frame_encode(v.dump(), frame)) std::abort();
  return frame;
}

// A welcome as the host writes it.
json welcome_json(bool input, std::vector<messages::DisplayEntry> displays = {},
                  std::vector<messages::DisplayEntry> streams = {}) {
  messages::server::Welcome w;
  w.codec = "h264";
  w.audio = false;
  w.features.nack = true;
  w.perms.input = input;
  w.displays = std::move(displays);
  w.streams = std::move(streams);
  return json::parse(messages::server_msg_json(w));
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes stream_head(char kind, const json& header) {
  std::string h = header.dump();
  Bytes out{static_cast<uint8_t>(kind)};
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((h.size() >> (8 * i)) & 0xFF));
  out.insert(out.end(), h.begin(), h.end());
  return out;
}

// What the scripted host saw.
struct HostLog {
  std::mutex mu;
  std::vector<json> control;   // messages from the viewer, hello first
  std::vector<Bytes> streams;  // one-way streams from the viewer, whole
  std::vector<wt::SessionClose> closes;
  int sessions = 0;
  template <class F>
  auto with(F f) {
    std::lock_guard lock(mu);
    return f(*this);
  }
};

using Script = std::function<wt::Task<void>(wt::Session, wt::SendStream, std::shared_ptr<HostLog>)>;

class ScriptedHost {
 public:
  explicit ScriptedHost(Script script, bool wrong_hash = false) : log_(std::make_shared<HostLog>()) {
    auto rt = Runtime::build(4);
    if (!rt) std::abort();
    runtime_ = std::move(*rt);
    auto id = wt::cert_generate({"localhost", "127.0.0.1"}, std::chrono::system_clock::now(),
                                std::chrono::seconds(1'209'600));
    if (!id) std::abort();
    wt::ServerConfig cfg;
    cfg.identity = *id;
    cfg.listen.address = "127.0.0.1";
    auto ep = wt::Endpoint::bind(runtime_->context(), cfg);
    if (!ep) std::abort();
    endpoint_ = *ep;
    auto hash = wt::wt_cert_hash(*id);
    if (wrong_hash) hash[0] ^= 0xFF;
    json config = json::object();
    config["wtPort"] = endpoint_.port();
    config["wtHost"] = nullptr;
    config["certHash"] = hash;
    config_ = std::make_unique<ConfigServer>(config.dump());
    asio::co_spawn(runtime_->context(), accept_loop(endpoint_, std::move(script), log_), asio::detached);
  }
  ~ScriptedHost() {
    endpoint_.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the accept loop ends
    endpoint_ = wt::Endpoint();
    config_.reset();
    runtime_.reset();
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(config_->port()); }
  HostLog& log() { return *log_; }

 private:
  static wt::Task<void> accept_loop(wt::Endpoint ep, Script script, std::shared_ptr<HostLog> log) {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      auto in = co_await ep.next();
      if (!in) co_return;
      auto session = co_await in->accept();
      if (!session) continue;
      log->with([](HostLog& l) { return ++l.sessions; });
      asio::co_spawn(ex, run_one(*session, script, log), asio::detached);
    }
  }
  static wt::Task<void> read_streams(wt::Session s, std::shared_ptr<HostLog> log) {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      auto uni = co_await s.accept_uni();
      if (!uni) co_return;
      asio::co_spawn(
          ex,
          [](wt::RecvStream r, std::shared_ptr<HostLog> log) -> wt::Task<void> {
            const size_t index = log->with([](HostLog& l) {
              l.streams.emplace_back();
              return l.streams.size() - 1;
            });
            for (;;) {
              auto chunk = co_await r.read_some(65'536);
              if (!chunk) co_return;
              log->with([&](HostLog& l) {
                l.streams[index].insert(l.streams[index].end(), chunk->bytes.begin(), chunk->bytes.end());
                return 0;
              });
              if (chunk->fin) co_return;
            }
          }(std::move(*uni), log),
          asio::detached);
    }
  }
  static wt::Task<void> echo_pings(wt::Session s) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      auto d = co_await s.recv_datagram();
      if (!d) co_return;
      if (d->size() == 16 && (*d)[0] == 2) {
        Bytes echo(24, 0);
        echo[0] = 3;
        std::memcpy(echo.data() + 8, d->data() + 8, 8);
        uint64_t host_us = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
        std::memcpy(echo.data() + 16, &host_us, 8);
        (void)s.send_datagram(echo);
      }
    }
  }
  static wt::Task<void> run_one(wt::Session s, Script script, std::shared_ptr<HostLog> log) {
    auto ex = co_await asio::this_coro::executor;
    auto control = co_await s.accept_bidi();
    if (!control) co_return;
    asio::co_spawn(ex, read_streams(s, log), asio::detached);
    asio::co_spawn(ex, echo_pings(s), asio::detached);
    asio::co_spawn(
        ex,
        [](wt::RecvStream r, std::shared_ptr<HostLog> log) -> wt::Task<void> {
          for (;;) {
            auto len = co_await r.read_exact(4);
            if (!len) co_return;
            uint32_t n;
            std::memcpy(&n, len->data(), 4);
            auto body = co_await r.read_exact(n);
            if (!body) co_return;
            log->with([&](HostLog& l) {
              l.control.push_back(json::parse(body->begin(), body->end()));
              return 0;
            });
          }
        }(std::move(control->recv), log),
        asio::detached);
    asio::co_spawn(
        ex,
        [](wt::Session s, std::shared_ptr<HostLog> log) -> wt::Task<void> {
          auto c = co_await s.closed();
          log->with([&](HostLog& l) {
            l.closes.push_back(c);
            return 0;
          });
        }(s, log),
        asio::detached);
    co_await script(s, control->send, log);
  }

  std::unique_ptr<Runtime> runtime_;
  wt::Endpoint endpoint_;
  std::unique_ptr<ConfigServer> config_;
  std::shared_ptr<HostLog> log_;
};

template <class P>
bool wait_until(P pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

wt::Task<void> send_frame(wt::SendStream& s, const json& v) {
  const Bytes f = bytes_of(frame_of(v));
  (void)co_await s.write(f);
}

wt::Task<void> send_uni(wt::Session& s, Bytes head, Bytes payload) {
  auto uni = co_await s.open_uni();
  if (!uni) co_return;
  (void)co_await uni->write(head);
  if (!payload.empty()) (void)co_await uni->write(payload);
  (void)co_await uni->finish();
}

wt::Task<void> sleep_ms(int ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(asio::use_awaitable);
}

std::string link_text(const LinkState& s) {
  if (auto* c = std::get_if<LinkConnecting>(&s)) return "connecting: " + c->text;
  if (auto* r = std::get_if<LinkRefused>(&s)) return "refused: " + r->text;
  return "live";
}

struct Env {
  testing::TempDir dir;
  testing::ScopedEnv config{"QUELT_CONFIG_DIR", (dir.path() / "config").string()};
  testing::ScopedEnv downloads{"QUELT_VIEWER_DOWNLOADS", (dir.path() / "downloads").string()};
};

TEST(ViewerEngine, WelcomeStreamsDatagramsAndCommandsAgainstAScriptedHost) {
  Env env;
  testing::LogCapture logs;
  const std::string file_body(300'000, 'z');
  // Built outside the coroutine: g++ 12 trips over initializer lists in one.
  struct Uni {
    Bytes head, payload;
  };
  std::vector<Uni> unis = {
      {stream_head('F', json{{"name", "../up/report.pdf"}, {"size", file_body.size()}}), bytes_of(file_body)},
      {stream_head('F', json{{"name", "short.bin"}, {"size", 100}}), Bytes(10, 1)},
      {stream_head('F', json{{"name", "live.log"}, {"size", 0}, {"streamed", true}}), bytes_of("streamed")},
      {stream_head(
           'P', json{{"stream", 0}, {"x", 0}, {"y", 0}, {"w", 8}, {"h", 8}, {"fw", 8}, {"fh", 8}, {"capture_us", 5}}),
       Bytes{0x89, 'P', 'N', 'G'}},
      {stream_head('C', json{{"size", 3}, {"id", 5}}), Bytes{1, 2, 3}},  // no "mime": a PNG
      // A header over 1 MiB is refused before it is read.
      {Bytes{'F', 0x01, 0x00, 0x10, 0x00}, Bytes{}},
  };
  std::vector<json> host_msgs = {
      welcome_json(false, {messages::DisplayEntry{3, 2560, 1440, 0, 0, 1280, 720, true, true}},
                   {messages::DisplayEntry{7, 1920, 1080, 0, 0, 1920, 1080, true, false}}),
      json::parse(R"({"t":"bitrate","bps":4000000})"),
      json::parse(R"({"t":"chat","from":"Ann","sender":3,"text":"hi"})")};
  ScriptedHost host(
      [unis, host_msgs](wt::Session s, wt::SendStream control, std::shared_ptr<HostLog> log) -> wt::Task<void> {
        for (const auto& m : host_msgs) co_await send_frame(control, m);
        for (const auto& u : unis) co_await send_uni(s, u.head, u.payload);
        // The pointer as the host writes it: display 1, visible, shape 7.
        const auto pointer = proto_pointer_write(PointerDatagram{1, pointer_flags::kVisible, 7, 0.25f, 0.75f});
        // The host's answer once the upload is whole: the viewer says it's sent only then.
        const json saved = json::parse(R"({"t":"fileSaved","name":"up.bin","path":"/home/ann/Desktop/up.bin"})");
        bool answered = false;
        for (int i = 0; i < 600; ++i) {  // datagrams may be lost: again until the session ends
          (void)s.send_datagram(pointer);
          const bool whole = log->with([](HostLog& l) {
            return std::any_of(l.streams.begin(), l.streams.end(),
                               [](const Bytes& st) { return st.size() == 5 + 46 + 70'000; });
          });
          if (whole && !answered) {
            answered = true;
            co_await send_frame(control, saved);
          }
          co_await sleep_ms(100);
        }
      });

  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto target = parse_target(host.address() + "#t=tok-123");
  ASSERT_TRUE(target);
  fs::path up = env.dir.path() / "up.bin";
  std::ofstream(up, std::ios::binary) << std::string(70'000, 'u');
  const size_t tasks_before = task_groups_running();
  {
    Viewer viewer = viewer_spawn(**runtime, *target);
    auto shared = viewer.shared();
    ASSERT_TRUE(wait_until([&] { return shared->link_state.get() == LinkState(LinkLive{}); }))
        << link_text(shared->link_state.get());
    auto stats = shared->stats.get();
    EXPECT_EQ(stats.codec, "h264");
    EXPECT_EQ(stats.width, 1920u);
    EXPECT_EQ(stats.height, 1080u);
    ASSERT_EQ(shared->host.displays().size(), 1u);
    EXPECT_EQ(shared->host.displays()[0].id, 7u);
    ASSERT_EQ(shared->host.display_entries().size(), 1u);
    EXPECT_EQ(shared->host.display_entries()[0].id, 3u);
    EXPECT_EQ(shared->host.display_entries()[0].points_width, 1280.0);
    ASSERT_TRUE(shared->host.welcome());
    EXPECT_FALSE(shared->host.welcome()->perms.input);
    EXPECT_EQ(load_machine_prefs(target->address).token, std::nullopt) << "its computer wasn't recorded: no token kept";

    // Everything the host sent arrives; events in order of handling.
    std::vector<json> events;
    auto has = [&](const std::string& t) {
      for (auto& e : shared->events.drain_json()) events.push_back(e);
      for (const auto& e : events)
        if (e.value("t", "") == t) return true;
      return false;
    };
    ASSERT_TRUE(wait_until([&] { return has("_file") && has("_clipboardImage") && has("chat"); }));
    ASSERT_TRUE(wait_until([&] { return shared->stats.get().host_mbps == 4.0 && shared->stats.get().rtt_ms > 0; }));
    ASSERT_TRUE(wait_until([&] { return shared->frames.patches().size() == 1 && shared->host.pointer().has_value(); }));
    EXPECT_EQ(shared->host.pointer(), (RemotePointer{0.25, 0.75, 7, 1, pointer_flags::kVisible}));
    auto clip = shared->host.take_clip();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->mime, "image/png");
    EXPECT_EQ(clip->data, (Bytes{1, 2, 3}));
    const fs::path dl = env.dir.path() / "downloads";
    ASSERT_TRUE(wait_until([&] { return fs::exists(dl / "live.log"); }));
    std::ifstream in(dl / "_up_report.pdf", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), file_body);
    EXPECT_FALSE(fs::exists(dl / "short.bin"));
    EXPECT_FALSE(fs::exists(dl / "short.bin.queltdownload"));
    EXPECT_FALSE(fs::exists(env.dir.path() / "up" / "report.pdf"));
    int files = 0;
    for (const auto& e : events) {
      if (e.value("t", "") == "_file") {
        ++files;
        EXPECT_EQ(fs::path(e["path"].get<std::string>()).parent_path(), dl) << e.dump();
      }
    }
    EXPECT_EQ(files, 2);

    // Commands: input is gated by the welcome's perms; messages, uploads and
    // blobs reach the host.
    viewer.send_input("abc");
    viewer.send(messages::client::Video{false});
    viewer.upload(up.string(), "Desktop");
    viewer.send_blob("image/png", Bytes{9, 9}, "text", false);
    ASSERT_TRUE(wait_until([&] {
      return host.log().with([](HostLog& l) {
        size_t whole = 0;
        for (const Bytes& st : l.streams) whole += st.size() == 5 + 46 + 70'000 || st.size() == 5 + 57 + 2;
        return whole == 2 && l.control.size() >= 2;
      });
    }));
    EXPECT_FALSE(shared->video_wanted.load());
    ASSERT_TRUE(wait_until([&] { return has("_progress"); }));
    bool upload_done = false;
    for (const auto& e : events) {
      if (e.value("t", "") == "_progress" && e["dir"] == "up" && e["done"] == 70'000 && e["total"] == 70'000) {
        upload_done = true;
      }
    }
    EXPECT_TRUE(upload_done);
  }
  // Dropping the handle closes the session at once (code 0), long before the
  // 10 s idle time-out.
  ASSERT_TRUE(wait_until([&] { return host.log().with([](HostLog& l) { return !l.closes.empty(); }); },
                         std::chrono::seconds(3)));
  // The viewer's task and every task of its session end with it.
  EXPECT_TRUE(wait_until([&] { return task_groups_running() == tasks_before; }, std::chrono::seconds(5)))
      << task_groups_running() << " tasks left of " << tasks_before;
  host.log().with([&](HostLog& l) -> int {
    EXPECT_EQ(l.closes[0].code, 0u);
    EXPECT_GE(l.control.size(), 2u);
    if (l.control.size() < 2) return 0;
    const json& hello = l.control[0];
    EXPECT_EQ(hello["t"], "hello");
    EXPECT_EQ(hello["token"], "tok-123");
    EXPECT_EQ(hello["ask"], false);
    EXPECT_EQ(l.control[1], json::parse(R"({"t":"video","on":false})"));
    bool input_only_kind = false, upload = false, blob = false;
    for (const Bytes& st : l.streams) {
      std::string text(st.begin(), st.end());
      const std::string head = text.substr(0, 80);
      SCOPED_TRACE(head);
      if (text == "I") input_only_kind = true;  // "abc" was dropped: input is not allowed
      if (text.starts_with("F") && text.find(R"({"name":"up.bin","size":70000,"dir":"Desktop"})") == 5 &&
          text.size() == 5 + 46 + 70'000) {
        upload = true;
      }
      if (text.starts_with("C") && text.find(R"({"mime":"image/png","size":2,"text":"text","paste":false})") == 5) {
        blob = true;
      }
    }
    EXPECT_TRUE(input_only_kind);
    EXPECT_TRUE(upload) << l.streams.size();
    EXPECT_TRUE(blob) << l.streams.size();
    return 0;
  });
  runtime->reset();
  EXPECT_NE(logs.text().find("viewer: incoming stream: header too long"), std::string::npos) << logs.text();
  EXPECT_NE(logs.text().find("short.bin: cut short after 10 of 100 bytes"), std::string::npos) << logs.text();
}

TEST(ViewerEngine, RefusalEndsTheTaskWithTheHostsText) {
  Env env;
  ScriptedHost host([](wt::Session, wt::SendStream control, std::shared_ptr<HostLog>) -> wt::Task<void> {
    const json waiting = json::parse(R"({"t":"waiting"})");
    const json denied = json::parse(R"({"t":"denied"})");
    co_await send_frame(control, waiting);
    co_await sleep_ms(300);
    co_await send_frame(control, denied);
    co_await sleep_ms(30'000);
  });
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  Viewer viewer = viewer_spawn(**runtime, *parse_target(host.address()));
  ASSERT_TRUE(wait_until([&] {
    return link_text(viewer.shared()->link_state.get()) ==
           "connecting: Waiting for someone at the computer to let you in\u2026";
  })) << link_text(viewer.shared()->link_state.get());
  ASSERT_TRUE(wait_until([&] { return viewer.shared()->link_state.get() == LinkState(LinkRefused{"Not let in."}); }))
      << link_text(viewer.shared()->link_state.get());
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(host.log().with([](HostLog& l) { return l.sessions; }), 1);  // no second attempt
}

TEST(ViewerEngine, AnOversizedControlFrameEndsTheSessionAndTheViewerComesBack) {
  Env env;
  ScriptedHost host([](wt::Session, wt::SendStream control, std::shared_ptr<HostLog> log) -> wt::Task<void> {
    if (log->with([](HostLog& l) { return l.sessions; }) == 1) {
      const Bytes too_long{0x01, 0x00, 0x00, 0x01};  // 16 MiB + 1
      (void)co_await control.write(too_long);
    } else {
      const json welcome = welcome_json(true);
      co_await send_frame(control, welcome);
    }
    co_await sleep_ms(30'000);
  });
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  Viewer viewer = viewer_spawn(**runtime, *parse_target(host.address()));
  ASSERT_TRUE(wait_until([&] { return viewer.shared()->link_state.get() == LinkState(LinkLive{}); }))
      << link_text(viewer.shared()->link_state.get());
  EXPECT_EQ(host.log().with([](HostLog& l) { return l.sessions; }), 2);
  // A welcome that allows input lets it through: one text record after the kind byte.
  viewer.send_input("hi");
  EXPECT_TRUE(wait_until([&] {
    return host.log().with([](HostLog& l) {
      for (const Bytes& st : l.streams)
        if (st.size() == 1 + 12 && st[0] == 'I') return true;
      return false;
    });
  }));
}

TEST(ViewerEngine, AViewerLetGoWhileWaitingToRetryEndsAtOnceAndNeverConnectsAgain) {
  Env env;
  // Every session ends at once: the viewer refuses an oversized control frame.
  ScriptedHost host([](wt::Session, wt::SendStream control, std::shared_ptr<HostLog>) -> wt::Task<void> {
    const Bytes too_long{0x01, 0x00, 0x00, 0x01};
    (void)co_await control.write(too_long);
    co_await sleep_ms(30'000);
  });
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto sessions = [&] { return host.log().with([](HostLog& l) { return l.sessions; }); };
  std::weak_ptr<ViewerShared> task_state;
  {
    Viewer viewer = viewer_spawn(**runtime, *parse_target(host.address()));
    task_state = viewer.shared();
    // The third session ends at once and starts a pause of 1.2 s.
    ASSERT_TRUE(wait_until([&] { return sessions() >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const int before = sessions();
  EXPECT_TRUE(wait_until([&] { return task_state.expired(); }, std::chrono::milliseconds(600)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1'500));
  EXPECT_EQ(sessions(), before);
}

TEST(ViewerEngine, AWrongCertificateHashIsRefusedAndRetried) {
  Env env;
  ScriptedHost host(
      [](wt::Session, wt::SendStream, std::shared_ptr<HostLog>) -> wt::Task<void> { co_await sleep_ms(10); },
      /*wrong_hash=*/true);
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  Viewer viewer = viewer_spawn(**runtime, *parse_target(host.address()));
  ASSERT_TRUE(wait_until([&] {
    return link_text(viewer.shared()->link_state.get()).starts_with("connecting: Can't reach 127.0.0.1 yet: ");
  })) << link_text(viewer.shared()->link_state.get());
  EXPECT_EQ(host.log().with([](HostLog& l) { return l.sessions; }), 0);
}

TEST(ViewerEngine, SomethingElseAtASavedAddressIsNotConnectedTo) {
  Env env;
  ScriptedHost host(
      [](wt::Session, wt::SendStream, std::shared_ptr<HostLog>) -> wt::Task<void> { co_await sleep_ms(10); });
  Computer saved;
  saved.id = "saved-desk";
  saved.name = "Desk";
  saved.url = host.address();
  saved.key = "SAVEDKEY";
  save_computers({saved});
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  Viewer viewer = viewer_spawn(**runtime, *parse_target(host.address()));
  ASSERT_TRUE(wait_until([&] {
    return link_text(viewer.shared()->link_state.get()) ==
           "connecting: Can't reach 127.0.0.1 yet: something else answered at 127.0.0.1's address. Retrying\u2026";
  })) << link_text(viewer.shared()->link_state.get());
  EXPECT_EQ(host.log().with([](HostLog& l) { return l.sessions; }), 0);
}

TEST(ViewerUpload, CollectsRegularFilesWithoutFollowingLinks) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "pick";
  fs::create_directories(root / "sub");
  std::ofstream(root / "a.txt") << "a";
  std::ofstream(root / "sub" / "b.txt") << "b";
  std::ofstream(dir.path() / "outside.txt") << "o";
  fs::create_symlink(dir.path() / "outside.txt", root / "link.txt");
  fs::create_directory_symlink(dir.path(), root / "loop");
  fs::create_directories(root / "sub" / "hollow" / "inner");
  fs::create_directories(root / "only-link");
  fs::create_symlink(dir.path() / "outside.txt", root / "only-link" / "l");
  uint64_t links = 0;
  std::vector<std::string> empty;
  EXPECT_EQ(net::collect_files(root.string(), &links, &empty),
            (std::vector<std::string>{(root / "a.txt").string(), (root / "sub" / "b.txt").string()}));
  EXPECT_EQ(links, 3u) << "the links left out are counted, to be said";
  // Only the innermost of folders holding nothing sent: making it makes the rest.
  EXPECT_EQ(empty,
            (std::vector<std::string>{(root / "only-link").string(), (root / "sub" / "hollow" / "inner").string()}));
  empty.clear();
  EXPECT_TRUE(net::collect_files((root / "only-link").string(), nullptr, &empty).empty());
  EXPECT_EQ(empty, (std::vector<std::string>{(root / "only-link").string()})) << "a chosen folder holding nothing";
  // A link chosen by itself is the person's choice and is taken.
  EXPECT_EQ(net::collect_files((root / "link.txt").string()), (std::vector<std::string>{(root / "link.txt").string()}));
  EXPECT_TRUE(net::collect_files((dir.path() / "missing").string()).empty());
}

// A file keeps its path from the chosen folder's parent; a chosen file, its name.
TEST(ViewerUpload, NamesKeepTheFoldersFromTheChosenOnesParent) {
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"/h/Documents/sendme", "/h/Documents/sendme/a.txt"}, "sendme/a.txt"},
      {{"/h/Documents/sendme/", "/h/Documents/sendme/sub/b.txt"}, "sendme/sub/b.txt"},
      {{"/h/Documents/report.pdf", "/h/Documents/report.pdf"}, "report.pdf"},
      {{"relative/dir", "relative/dir/x/y.txt"}, "dir/x/y.txt"},
      {{"/h/a", "/elsewhere/odd.txt"}, "odd.txt"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(net::upload_name(in.first, in.second), want) << in.first;
}

}  // namespace
}  // namespace quelt::viewer
