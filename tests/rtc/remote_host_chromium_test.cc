// A remote browser reaching a running test host through the rendezvous
// service, inside the test's network namespace: the host keeps its signed
// link to the tests' rendezvous service, the page's offer is relayed to it,
// the page checks the signed answer and, over the bridge, is admitted as an
// ordinary viewer with the owner's token.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/page_host.h"
#include "rendezvous_fixture.h"
#include "rtc_browser.h"
#include "secrets/digest.h"
#include "session/files_send.h"
#include "testing/xvfb.h"

namespace quelt::rtc::testing {
namespace {

namespace fs = std::filesystem;

// The host id the service knows the host by, from the key the host made.
std::string host_key_load_or_create_id(const fs::path& dir) {
  quelt::testing::ScopedEnv config("QUELT_CONFIG_DIR", (dir / "config").string());
  auto key = host_key_load_or_create("host-key.pk8");
  return key.ok() ? key->host_id() : std::string();
}

std::string curl_get(const std::string& url) {
  std::string out;
  FILE* p = ::popen(("curl -sS --max-time 5 " + url).c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

enum class Visit { kRtp, kDatagrams, kRefused };

class RemoteViewer : public RtcBrowser {
 protected:
  void viewer(Visit visit);
};

TEST_F(RemoteViewer, ThroughTheRendezvousServiceWithVideoAsRtp) { viewer(Visit::kRtp); }
TEST_F(RemoteViewer, ThroughTheRendezvousServiceWithVideoAsDatagrams) { viewer(Visit::kDatagrams); }
// The viewer session refusing the browser closes the local session: the
// bridge ends and closes the peer connection.
TEST_F(RemoteViewer, ARefusedBrowserEndsItsBridge) { viewer(Visit::kRefused); }

void RemoteViewer::viewer(Visit visit) {
  const bool rtp = visit != Visit::kDatagrams;
  quelt::testing::RendezvousFixture service;
  quelt::testing::TempDir dir;
  fs::create_directories(dir.path() / "config" / "remote");
  std::ofstream(dir.path() / "config" / "remote" / "enabled") << "1";
  fs::create_directories(dir.path() / "home");
  std::vector<std::string> env = {"QUELT_BASE=" + service.base_url(), "HOME=" + (dir.path() / "home").string(),
                                  // The animated page carries the stamp the page reads back.
                                  "QUELT_TEST_BENCH=anim"};
  if (!rtp) env.push_back("QUELT_REMOTE_RTP=0");
  quelt::testing::PageHost host(dir.path(), "session_page.html", "session.html", env);
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(service.wait_for([](const auto& c) { return !c.empty() && c[0].auth_ok; }, 20s));
  ASSERT_TRUE(host.logs("remote access ready (host ", 10s)) << host.log();
  std::string key;
  const auto conns = service.connections();
  for (const auto& t : conns[0].texts) {
    auto m = json::parse(t, nullptr, false);
    if (m.is_object() && m.value("t", "") == "auth") key = m.value("key", "");
  }
  ASSERT_EQ(key.size(), 87u);

  // The page offers through the service, as a browser anywhere would.
  const std::string id = host_key_load_or_create_id(dir.path());
  const json via =
      eval("offerVia(" + json("ws://127.0.0.1:" + std::to_string(service.port()) + "/signal/connect/" + id).dump() +
           ",{videos:1})");
  ASSERT_TRUE(via["hello"].value("online", false)) << via.dump();
  const int page = via.value("id", 0);
  const json& answer = via["reply"];
  ASSERT_EQ(answer.value("t", ""), "answer") << via.dump() << host.log();
  EXPECT_TRUE(host.logs("remote offer from 127.0.0.1 (", 1s)) << host.log();
  const json accepted = eval("acceptAnswer(" + std::to_string(page) + "," + answer["sdp"].dump() + "," +
                             answer["sig"].dump() + "," + json(key).dump() + ")");
  ASSERT_TRUE(accepted.value("verified", false)) << accepted.dump();
  EXPECT_EQ(eval("waitConnected(" + std::to_string(page) + ")"), "connected");
  EXPECT_EQ(eval("channelsOpen(" + std::to_string(page) + ")"), true);
  ASSERT_TRUE(host.logs("remote peer connected (127.0.0.1)", 20s)) << host.log();
  EXPECT_TRUE(host.logs(rtp ? "client connected: 127.0.0.1 (remote, over WebRTC, video as RTP)"
                            : "client connected: 127.0.0.1 (remote, over WebRTC)",
                        10s))
      << host.log();

  if (visit == Visit::kRefused) {
    eval("sendControl(" + std::to_string(page) + "," +
         json{{"t", "hello"}, {"token", "not-the-token"}, {"device", "remote page"}}.dump() + ")");
    EXPECT_TRUE(host.logs("remote peer ended: ", 20s)) << host.log();
    EXPECT_TRUE(host.logs("client disconnected: 127.0.0.1", 10s)) << host.log();
    EXPECT_FALSE(host.logs("viewing: remote page", 100ms)) << host.log();
    json state;
    for (int i = 0; i < 200; ++i) {
      state = eval("channelStates(" + std::to_string(page) + ")");
      if (state.value("bi", "") == "closed") break;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(state.value("bi", ""), "closed") << state.dump();
    return;
  }

  // The owner's hello over "bi": the viewer session admits the page.
  eval("sendControl(" + std::to_string(page) + "," +
       json{{"t", "hello"}, {"token", host.token()}, {"device", "remote page"}}.dump() + ")");
  ASSERT_TRUE(host.logs("viewing: remote page", 20s)) << host.log();
  json bi;
  for (int i = 0; i < 100; ++i) {
    bi = eval("received(" + std::to_string(page) + ",'bi')");
    if (!bi["messages"].empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(bi["messages"].empty()) << bi.dump();
  const std::string pid = std::to_string(page);
  if (rtp) {
    // Video goes as RTP on the track Chromium negotiated: the test pattern
    // arrives decoded, its stamps readable.
    ASSERT_TRUE(host.logs("remote video: display 0 as RTP (payload type ", 20s)) << host.log();
    // Chromium's own list, as negotiated, gives Main.
    {
      const std::string log = host.log();
      const std::string marker = "as RTP (payload type ";
      const size_t at = log.find(marker) + marker.size();
      const std::string pt = log.substr(at, log.find(')', at) - at);
      const std::string sdp = answer["sdp"].get<std::string>();
      const size_t fmtp = sdp.find("a=fmtp:" + pt + " ");
      ASSERT_NE(fmtp, std::string::npos) << pt << "\n" << sdp;
      EXPECT_NE(sdp.substr(fmtp, sdp.find('\n', fmtp) - fmtp).find("profile-level-id=4d00"), std::string::npos)
          << sdp.substr(fmtp, 120);
    }
    EXPECT_EQ(eval("watchVideo(" + pid + ",0)"), true);
    // Five pictures whose stamps read back: on a busy machine the bitrate
    // drops and a picture may come too soft to read, so the wait is for five
    // that do, not for the first five.
    json report;
    size_t checked = 0;
    for (int i = 0; i < 600; ++i) {
      report = eval("videoReport(" + pid + ")");
      checked = 0;
      for (const auto& st : report["stamps"]) checked += st.value("ok", false) ? 1 : 0;
      if (!report["inbound"].empty() && report["inbound"][0].value("framesDecoded", 0) >= 10 && checked >= 5) break;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(report["inbound"].size(), 1u) << report.dump();
    EXPECT_GE(report["inbound"][0].value("framesDecoded", 0), 10) << report.dump() << host.log();
    EXPECT_GE(checked, 5u) << report.dump();
    // The answer's playout delay of 0: the host's frames leave Chromium's
    // jitter buffer as they arrive whole.
    const json before = eval("rtcBreakdown(" + pid + ")");
    json after = json::object();
    auto delta = [&](const char* k) { return after.value(k, 0.0) - before.value(k, 0.0); };
    for (int i = 0; i < 200 && delta("jitterBufferEmittedCount") < 60; ++i) {
      std::this_thread::sleep_for(50ms);
      after = eval("rtcBreakdown(" + pid + ")");
    }
    EXPECT_TRUE(after.value("playoutDelay", false)) << after.dump();
    ASSERT_GE(delta("jitterBufferEmittedCount"), 60) << before.dump() << " " << after.dump();
    EXPECT_LT(delta("jitterBufferDelay") / delta("jitterBufferEmittedCount") * 1000, 10.0)
        << before.dump() << " " << after.dump();
  } else {
    // Video goes as datagrams on "d", through the link control: put back
    // together, acknowledged and decoded with WebCodecs in the page.
    EXPECT_EQ(eval("decodeDatagrams(" + pid + ")"), true);
    json video;
    for (int i = 0; i < 300; ++i) {
      video = eval("datagramVideo(" + pid + ")");
      if (video.value("decoded", 0) >= 10 && video.value("stamps", 0) >= 5) break;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(video.contains("error")) << video.dump();
    EXPECT_EQ(video.value("codec", "").rfind("avc1.", 0), 0u) << video.dump();
    EXPECT_GE(video.value("keyframes", 0), 1) << video.dump();
    EXPECT_GE(video.value("decoded", 0), 10) << video.dump() << host.log();
    EXPECT_GE(video.value("stamps", 0), 5) << video.dump();
    EXPECT_EQ(video.value("checksumErrors", -1), 0) << video.dump();
    EXPECT_FALSE(host.logs("remote video: display", 100ms));
  }

  // Typing: input records on a "uni" channel reach the recorded input.
  const std::string typed = "h\u00e9llo through the rendezvous";
  ASSERT_EQ(eval("sendInput(" + pid + ",30," + json(typed).dump() + ")"), true);
  const std::string input_url = "http://127.0.0.1:" + std::to_string(host.http_port()) + "/test/input";
  json input = json::object();
  auto has = [&input](const json& want) {
    if (!input.is_object()) return false;
    for (const auto& e : input.value("events", json::array())) {
      if (e == want) return true;
    }
    return false;
  };
  const json text_event = {{"t", "text"}, {"text", typed}};
  for (int i = 0; i < 100 && !has(text_event); ++i) {
    input = json::parse(curl_get(input_url), nullptr, false);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(has(json{{"t", "keydown"}, {"keycode", 30}})) << input.dump();
  EXPECT_TRUE(has(json{{"t", "keyup"}, {"keycode", 30}})) << input.dump();
  EXPECT_TRUE(has(text_event)) << input.dump();

  // A file up on "uni": saved in the downloads folder, told with fileSaved.
  const std::string sent = "sent up through the bridge\n";
  ASSERT_EQ(eval("sendFile(" + pid + ",\"remote-up.txt\"," + json(sent).dump() + ")"), true);
  const fs::path saved = dir.path() / "home" / "Downloads" / "remote-up.txt";
  json kinds;
  auto told_saved = [&kinds] {
    for (const auto& m : kinds) {
      if (m.value("t", "") == "fileSaved") return true;
    }
    return false;
  };
  for (int i = 0; i < 100 && !told_saved(); ++i) {
    kinds = eval("controlKinds(" + pid + ")");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(told_saved()) << kinds.dump() << host.log();
  EXPECT_EQ(read_file(saved), sent);

  // A file down: the host's one-way stream arrives as a channel it opened.
  eval("sendControl(" + pid + "," + json{{"t", "pickFiles"}}.dump() + ")");
  json streams;
  for (int i = 0; i < 100 && streams.empty(); ++i) {
    streams = eval("hostStreams(" + pid + ")");
    if (streams.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(streams.size(), 1u) << streams.dump() << host.log();
  EXPECT_EQ(streams[0].value("label", ""), "uni");
  EXPECT_EQ(streams[0].value("kind", ""), "F") << streams.dump();
  EXPECT_EQ(streams[0]["header"].value("size", 0u), std::string(session::kTestPickText).size()) << streams.dump();
  EXPECT_EQ(streams[0].value("body", ""), session::kTestPickText) << streams.dump();

  // The page leaves: the bridge ends and nothing of it is left.
  eval("closePeer(" + std::to_string(page) + ")");
  EXPECT_TRUE(host.logs("remote peer disconnected (127.0.0.1)", 30s)) << host.log();
  EXPECT_TRUE(host.logs("client disconnected: 127.0.0.1", 10s)) << host.log();
}

// A POST of `body` with the bearer, on a thread of its own: `answered` is set
// when its answer (or the connection's end) comes.
std::thread post_in_background(const std::string& url, const std::string& bearer, const std::string& body,
                               const std::filesystem::path& body_file, std::atomic<bool>& answered) {
  std::ofstream(body_file) << body;
  return std::thread([url, bearer, file = body_file.string(), &answered] {
    const std::string command = "curl -sS --max-time 60 -o " + file + ".out -X POST -H 'Authorization: Bearer " +
                                bearer +
                                "' -H 'Content-Type: application/json' -H 'Accept: application/json' --data-binary @" +
                                file + " " + url + " 2>/dev/null";
    if (FILE* p = ::popen(command.c_str(), "r")) ::pclose(p);
    answered = true;
  });
}

// SIGTERM to a host of the desktop (its typing paced at 40 ms a character)
// while a browser is bridged in as a viewer, an agent's MCP call types and
// another agent types through the agent API: it exits 0 at once, with no
// sanitizer report, and nothing of its process group is left.
TEST_F(RemoteViewer, StoppedWithABridgedPeerAnMcpCallAndTypingUnderWayItEndsAtOnce) {
  quelt::testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  if (!fs::exists("/usr/bin/xev")) GTEST_SKIP() << "xev is not installed";
  quelt::testing::RendezvousFixture service;
  quelt::testing::TempDir dir;
  const fs::path config = dir.path() / "config";
  fs::create_directories(config / "remote");
  std::ofstream(config / "remote" / "enabled") << "1";
  const std::string owner = "stop-test-owner-token-0123456789";
  const std::string agent = "stop-test-agent-token-0123456789";
  std::ofstream(config / "token") << owner << "\n";
  const uint64_t now = uint64_t(std::time(nullptr));
  const json grant = {{"id", "grant_stop0000000000"},
                      {"client_id", "qtc_test"},
                      {"client_name", "Test agent"},
                      {"domain", "example.test"},
                      {"subject", "user"},
                      {"scopes", {"computer:use"}},
                      {"created", now - 60},
                      {"last_used", now - 60},
                      {"approved_by", "owner"},
                      {"revoked", false},
                      {"retired", json::array()},
                      {"rotated", 0},
                      {"access", {{{"hash", sha256_b64url(agent)}, {"expires", now + 3600}}}}};
  std::ofstream(config / "agents.json")
      << json{{"enabled", true}, {"public", false}, {"clients", json::array()}, {"grants", {grant}}}.dump();
  fs::create_directories(dir.path() / "home");
  const uint16_t http_port = quelt::testing::free_port(SOCK_STREAM);
  quelt::testing::Child host(
      {"--bind", "127.0.0.1", "--http-port", std::to_string(http_port), "--wt-port",
       std::to_string(quelt::testing::free_port(SOCK_DGRAM)), "--log-dir", (dir.path() / "logs").string()},
      {"QUELT_CONFIG_DIR=" + config.string(), "QUELT_BASE=" + service.base_url(),
       "HOME=" + (dir.path() / "home").string(), "DISPLAY=" + x.display(), "QUELT_NO_MENUBAR=1"});
  auto log = [&] { return quelt::testing::slurp(dir.path() / "logs" / "host.log") + host.err(); };
  auto logs = [&](const std::string& what, std::chrono::milliseconds limit) {
    return host.wait_for([&] { return log().find(what) != std::string::npos; }, limit);
  };
  ASSERT_TRUE(logs("remote access ready (host ", 60s)) << log();
  std::string key;
  const auto conns = service.connections();
  for (const auto& t : conns[0].texts) {
    auto m = json::parse(t, nullptr, false);
    if (m.is_object() && m.value("t", "") == "auth") key = m.value("key", "");
  }
  ASSERT_EQ(key.size(), 87u);

  // The browser, bridged in and admitted as the owner's viewer.
  const std::string id = host_key_load_or_create_id(dir.path());
  const json via = eval(
      "offerVia(" + json("ws://127.0.0.1:" + std::to_string(service.port()) + "/signal/connect/" + id).dump() + ")");
  const std::string page = std::to_string(via.value("id", 0));
  const json& answer = via["reply"];
  ASSERT_EQ(answer.value("t", ""), "answer") << via.dump() << log();
  const json accepted = eval("acceptAnswer(" + page + "," + answer["sdp"].dump() + "," + answer["sig"].dump() + "," +
                             json(key).dump() + ")");
  ASSERT_TRUE(accepted.value("verified", false)) << accepted.dump();
  EXPECT_EQ(eval("waitConnected(" + page + ")"), "connected");
  // The channels open after the connection: a hello sent before would be refused by the page.
  ASSERT_EQ(eval("channelsOpen(" + page + ")"), true);
  ASSERT_TRUE(logs("remote peer connected (127.0.0.1)", 60s)) << log();
  eval("sendControl(" + page + "," + json{{"t", "hello"}, {"token", owner}, {"device", "remote page"}}.dump() + ")");
  ASSERT_TRUE(logs("viewing: remote page", 60s)) << log();

  // What the desktop is typed, seen at its root window.
  quelt::testing::Child keys({"-root", "-event", "keyboard"}, {"DISPLAY=" + x.display()}, "/usr/bin/xev");
  // Two agents typing 2,000 characters each: 80 s apiece at the desktop's pace.
  // The MCP endpoint answers at the name the host's address gives.
  const std::string base =
      "--resolve localhost:" + std::to_string(http_port) + ":127.0.0.1 http://localhost:" + std::to_string(http_port);
  const std::string text(2000, 'q');
  std::atomic<bool> mcp_answered{false}, act_answered{false};
  std::thread mcp = post_in_background(base + "/mcp", agent,
                                       json{{"jsonrpc", "2.0"},
                                            {"id", 1},
                                            {"method", "tools/call"},
                                            {"params", {{"name", "type_text"}, {"arguments", {{"text", text}}}}}}
                                           .dump(),
                                       dir.path() / "mcp.json", mcp_answered);
  std::thread act = post_in_background(base + "/agent/v1/act", owner, json{{"action", "type"}, {"text", text}}.dump(),
                                       dir.path() / "act.json", act_answered);
  // Both are under way: the desktop gets their key presses, and neither is
  // answered yet.
  ASSERT_TRUE(keys.wait_for([&] { return keys.out().find("KeyPress event") != std::string::npos; }, 20s))
      << keys.out() << log();
  ASSERT_FALSE(host.exited()) << log();
  EXPECT_FALSE(mcp_answered.load()) << quelt::testing::slurp(dir.path() / "mcp.json.out") << log();
  EXPECT_FALSE(act_answered.load()) << quelt::testing::slurp(dir.path() / "act.json.out") << log();

  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  const int code = host.wait(10s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  mcp.join();
  act.join();
  EXPECT_EQ(code, 0) << log();
  EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(logs("stopping on signal 15", 1s)) << log();
  // The host's own threads heeded the stop; the typing and the MCP call end with the process.
  EXPECT_TRUE(logs("stopped: every thread the host owns ended", 1s)) << log();
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"}) {
    EXPECT_EQ(host.err().find(report), std::string::npos) << report << "\n" << host.err();
  }
  // Nothing of its process group is left (the group is the host's pid).
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(-host.pid(), 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace quelt::rtc::testing
