// Admission over real sessions on loopback with our own WebTransport client:
// each way in, each refusal with its texts, pause, close code and
// connection-log line, and the gates.
#include "session/admission.h"
#include "tailscale/owner.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <nlohmann/json.hpp>

#include "access/links.h"
#include "access/passes.h"
#include "access/test_env.h"
#include "acl/rules.h"
#include "base/base64.h"
#include "base/blocking_pool.h"
#include "base/clock.h"
#include "directory/store.h"
#include "fleet/assertion.h"
#include "fleet/command.h"
#include "messages/rendezvous.h"
#include "nearby/gate.h"
#include "session/admission_internal.h"
#include "session/approval.h"
#include "session/fleet_open_grants.h"
#include "session/media.h"
#include "session/passkey_testing.h"
#include "session/server_state.h"
#include "session/session_task.h"
#include "session/session_testing.h"
#include "settings/store.h"
#include "state/connlog.h"
#include "testing/log_capture.h"
#include "testing/netns.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

// What the tests' coroutines hand back through the harness's `got`: named
// with linkage, as the frame its template makes of each needs wherever
// this file is compiled (GCC warns of one of a type without, once the
// file is part of a unity unit).
namespace quelt::session::admission_results {

struct TailnetGuestSeen {
  nlohmann::json welcome;
  bool open_after_rechecks = false;
  Perms perms;
  size_t listed = 0;
  wt::SessionClose close;
};

}  // namespace quelt::session::admission_results

namespace quelt::session {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;
using testing::SessionHarness;
using testing::TestAuthenticator;
using namespace std::chrono_literals;

SessionTimings short_timings() {
  SessionTimings t;
  t.approval_limit = 1'500ms;
  t.passkey_limit = 3'000ms;
  t.account_limit = 800ms;
  t.account_poll = 50ms;
  return t;
}

// What a viewer saw of its admission.
struct Talk {
  std::vector<json> msgs;  // the admission messages, in order
  bool admitted = false;
  wt::SessionClose close;
  std::chrono::milliseconds took{0};  // from the hello to the close
  std::string error;
};

// Answers a message (the text to send back, if any); `tick` runs every 10 ms.
using Reply = std::function<std::optional<std::string>(const json& msg)>;
using Tick = std::function<void(wt::Session& s, const std::vector<json>& msgs)>;

bool admission_message(const json& m) {
  static const std::set<std::string> kinds = {"error", "denied", "waiting", "accountPasskey", "pass", "passkey"};
  return m.contains("t") && m["t"].is_string() && kinds.count(m["t"].get<std::string>()) != 0;
}

struct Frames {
  std::mutex mu;
  std::deque<std::string> items;
  bool ended = false;
};

wt::Task<Talk> converse(SessionHarness& h, std::string hello, Reply reply = {}, Tick tick = {},
                        std::string origin = "https://viewer.test") {
  Talk t;
  auto ex = co_await asio::this_coro::executor;
  auto s = co_await wt::connect(h.io(), h.client(std::move(origin)));
  if (!s) {
    t.error = s.message();
    co_return t;
  }
  auto bidi = co_await s->open_bidi();
  if (!bidi) {
    t.error = bidi.message();
    co_return t;
  }
  const auto start = std::chrono::steady_clock::now();
  if (auto sent = co_await control_send_text(bidi->send, hello); !sent) t.error = sent.message();
  auto frames = std::make_shared<Frames>();
  asio::co_spawn(
      ex,
      [recv = bidi->recv, frames]() mutable -> asio::awaitable<void> {
        for (;;) {
          auto r = co_await control_read(recv);
          std::lock_guard lock(frames->mu);
          if (!r || std::holds_alternative<EndOfStream>(*r)) {
            frames->ended = true;
            co_return;
          }
          frames->items.push_back(std::get<std::string>(*r));
        }
      },
      asio::detached);
  asio::steady_timer timer(ex);
  const auto deadline = start + 25s;
  // The admission messages the reader has by now, and whether it has ended.
  auto take = [&frames](std::vector<json>& out) {
    std::deque<std::string> got;
    std::lock_guard lock(frames->mu);
    got.swap(frames->items);
    for (const auto& text : got) {
      json m = json::parse(text, nullptr, false);
      if (admission_message(m)) out.push_back(std::move(m));
    }
    return frames->ended;
  };
  for (;;) {
    std::vector<json> fresh;
    const bool ended = take(fresh);
    for (const auto& m : fresh) {
      t.msgs.push_back(m);
      if (reply) {
        if (auto out = reply(m)) (void)co_await control_send_text(bidi->send, *out);
      }
    }
    if (tick) tick(*s, t.msgs);
    if (!t.admitted && h.list().size() > 0) {
      t.admitted = true;
      (void)co_await bidi->send.finish();
    }
    if (ended || s->is_closed() || std::chrono::steady_clock::now() > deadline) break;
    timer.expires_after(10ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  // What the reader still had when the session closed: a busy machine can
  // close it between a message's arrival and its turn here.
  for (;;) {
    if (take(t.msgs) || std::chrono::steady_clock::now() > deadline) break;
    timer.expires_after(10ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  t.close = co_await s->closed();
  t.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The next viewer starts from an empty list, and no session is still
  // logging into a capture that is about to go.
  for (int i = 0; i < 1000 && (h.list().size() > 0 || web_sessions_running() > 0); ++i) {
    timer.expires_after(10ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return t;
}

std::string hello_with(json fields) {
  fields["t"] = "hello";
  if (!fields.contains("device")) fields["device"] = "test viewer";
  return fields.dump();
}

class Admission : public ::testing::Test {
 protected:
  explicit Admission(std::string address = "127.0.0.1")
      : h{short_timings(),
          4,
          [this](const std::shared_ptr<SessionShared>& shared) {
            std::lock_guard lock(shared_mu_);
            last_shared_ = shared;
            return media_none(shared);
          },
          {},
          std::move(address)} {
    h.services().access_store = env.store();
    h.services().settings = [] { return settings_load(); };
  }
  Talk talk(json fields, Reply reply = {}, Tick tick = {}) {
    return h.run(converse(h, hello_with(std::move(fields)), std::move(reply), std::move(tick)), 60s);
  }
  void settings(const std::function<void(Settings&)>& change) {
    Settings s = settings_load();
    change(s);
    ASSERT_TRUE(settings_save(s));
  }
  // The connection log's refusals, as "device|detail".
  std::vector<std::string> refusals() {
    std::vector<std::string> out;
    for (const auto& e : connlog_read(100)) {
      if (e.how == "refused") {
        EXPECT_EQ(e.secs, 0u);
        EXPECT_EQ(e.peer, h.address());
        out.push_back(e.device + "|" + e.detail);
      }
    }
    return out;
  }
  NewLink link(Scope scope = {}, uint64_t grant_secs = 3600) {
    auto made =
        access_create_link(env.store(), kLinkLifetimeSecs, std::chrono::seconds(grant_secs), scope, std::nullopt);
    EXPECT_TRUE(made) << made.message();
    return made ? *made : NewLink{};
  }

  std::shared_ptr<SessionShared> last_shared() {
    std::lock_guard lock(shared_mu_);
    return last_shared_;
  }

  quelt::testing::AccessEnv env;
  std::mutex shared_mu_;
  SessionHarness h;
  // Dropped before the harness: it holds the session's connection.
  std::shared_ptr<SessionShared> last_shared_;
};

json error_msg(const std::string& text) { return json{{"t", "error"}, {"msg", text}}; }
json denied_msg(const std::string& text, bool ended = false) {
  json m{{"t", "denied"}, {"msg", text}};
  if (ended) m["ended"] = true;
  return m;
}

TEST_F(Admission, TheOwnersTokenIsAdmittedAndSaysHow) {
  quelt::testing::LogCapture log;
  auto t = talk({{"token", testing::kOwnerToken}});
  EXPECT_TRUE(t.admitted) << t.error;
  EXPECT_TRUE(t.msgs.empty());
  EXPECT_EQ(t.close.code, 0u);
  EXPECT_EQ(t.close.reason, "control stream ended");
  EXPECT_NE(log.text().find("info 127.0.0.1: authenticated via token"), std::string::npos) << log.text();
  EXPECT_TRUE(refusals().empty());
}

TEST_F(Admission, RefusalsWithoutACredential) {
  struct Case {
    const char* name;
    std::string hello;  // the first control message
    std::string device;
  };
  const std::vector<Case> cases = {
      {"last byte differs", hello_with({{"token", "owner-token-for-tests-012345678X"}}), "test viewer"},
      {"one byte longer", hello_with({{"token", std::string(testing::kOwnerToken) + "0"}}), "test viewer"},
      {"no token", hello_with({{"device", " \u200bAnn\u202e  "}}), "Ann"},
      {"unknown pass", hello_with({{"pass", "0123456789abcdef0123456789abcdef"}}), "test viewer"},
      {"a viewport first", R"({"t":"viewport","w":10,"h":10})", "A browser"},
  };
  std::vector<std::string> expected_log;
  for (const auto& c : cases) {
    quelt::testing::LogCapture log;
    auto t = h.run(converse(h, c.hello), 60s);
    EXPECT_FALSE(t.admitted) << c.name;
    ASSERT_EQ(t.msgs.size(), 1u) << c.name;
    EXPECT_EQ(t.msgs[0], error_msg("unauthorized")) << c.name;
    EXPECT_EQ(t.close.code, 1u) << c.name;
    EXPECT_EQ(t.close.reason, "unauthorized") << c.name;
    EXPECT_GE(t.took, 200ms) << c.name;
    EXPECT_NE(log.text().find("warning 127.0.0.1: rejected (bad or missing token)"), std::string::npos) << c.name;
    expected_log.push_back(c.device + "|no valid token");
  }
  EXPECT_EQ(refusals(), expected_log);
}

// Wrong sign-ins are slowed, never a lockout: past ten from an address a
// wrong one is answered "too many attempts" a moment later, and the right
// token still gets in.
TEST_F(Admission, PastTenWrongSignInsAWrongOneIsToldSoAndTheRightOneStillGetsIn) {
  for (int i = 0; i < 10; ++i) {
    auto t = talk({{"token", "wrong"}});
    ASSERT_EQ(t.close.reason, "unauthorized") << i;
  }
  quelt::testing::LogCapture log;
  auto slowed = talk({{"token", "wrong"}});
  EXPECT_FALSE(slowed.admitted);
  ASSERT_EQ(slowed.msgs.size(), 1u);
  EXPECT_EQ(slowed.msgs[0], error_msg("too many attempts"));
  EXPECT_EQ(slowed.close.code, 1u);
  EXPECT_EQ(slowed.close.reason, "too many attempts");
  EXPECT_GE(slowed.took, 1s);
  EXPECT_NE(log.text().find("warning 127.0.0.1: too many wrong sign-ins from here lately; answered too many attempts"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(refusals().size(), 11u);
  EXPECT_TRUE(talk({{"token", testing::kOwnerToken}}).admitted);
  // The window runs from the first failure, a few seconds ago.
  signin_failures_advance_for_testing(std::chrono::seconds(60));
  EXPECT_EQ(talk({{"token", "wrong"}}).close.reason, "unauthorized");
}

// A page's wrong tokens count for that page at its address: the same address
// without an Origin (a native viewer), or from the host's own page, counts
// apart, and the right token gets in from the page too.
TEST_F(Admission, APagesWrongSignInsSlowOnlyThatPage) {
  auto from = [this](const char* origin, const char* token) {
    return h.run(converse(h, hello_with({{"token", token}}), {}, {}, origin), 60s);
  };
  for (int i = 0; i < 10; ++i) ASSERT_EQ(from("http://localhost:5173", "wrong").close.reason, "unauthorized") << i;
  EXPECT_EQ(from("HTTP://LOCALHOST:5173", "wrong").close.reason, "too many attempts");
  EXPECT_EQ(from("", "wrong").close.reason, "unauthorized");
  EXPECT_EQ(from("https://viewer.test", "wrong").close.reason, "unauthorized");
  EXPECT_TRUE(from("http://localhost:5173", testing::kOwnerToken).admitted);
}

TEST(SigninFailurePage, NoneForNativeViewersAndOwnPagesElseTheOrigin) {
  SessionServices services;
  EXPECT_EQ(signin_failure_page("h:4433", std::nullopt, services), "");
  EXPECT_EQ(signin_failure_page("h:4433", " HTTP://Localhost:8080", services), "http://localhost:8080");
  services.own_page_origin = [](std::string_view authority, std::string_view origin) {
    return authority == "h:4433" && origin == "http://localhost:8080";
  };
  EXPECT_EQ(signin_failure_page("h:4433", "http://localhost:8080", services), "");
  EXPECT_EQ(signin_failure_page("h:4433", "http://localhost:8081", services), "http://localhost:8081");
}

TEST_F(Admission, AGuestLinkServesThreeDevicesOfOneNetworkThenIsUsedUp) {
  quelt::testing::FakeNow now(1'800'000'000);
  Scope scope;
  scope.view_only = true;
  auto made = link(scope, 7200);
  std::vector<std::string> passes;
  for (int i = 0; i < 3; ++i) {
    quelt::testing::LogCapture log;
    auto t = talk({{"link", made.token}});
    ASSERT_TRUE(t.admitted) << i;
    ASSERT_EQ(t.msgs.size(), 1u);
    EXPECT_EQ(t.msgs[0]["t"], "pass");
    EXPECT_EQ(t.msgs[0]["expires"], 1'800'000'000u + 7200);
    EXPECT_FALSE(t.msgs[0].contains("renewed"));
    passes.push_back(t.msgs[0]["pass"]);
    EXPECT_TRUE(access_find_pass(env.store(), passes.back()));
    EXPECT_NE(log.text().find("info 127.0.0.1: authenticated via magic link (2 hours left, view only)"),
              std::string::npos)
        << log.text();
  }
  auto used = talk({{"link", made.token}});
  EXPECT_FALSE(used.admitted);
  ASSERT_EQ(used.msgs.size(), 2u);
  EXPECT_EQ(used.msgs[0], error_msg("This link has expired or was already used. Ask for a new one."));
  EXPECT_EQ(used.msgs[1], error_msg("unauthorized"));
  EXPECT_EQ(used.close.code, 1u);
  EXPECT_EQ(used.close.reason, "unauthorized");
  EXPECT_EQ(refusals(), std::vector<std::string>{"test viewer|used or expired link"});
  // A pass it gave still lets its device in, without a new pass message.
  auto again = talk({{"pass", passes[0]}});
  EXPECT_TRUE(again.admitted);
  EXPECT_TRUE(again.msgs.empty());
}

TEST_F(Admission, AnExpiredLinkIsRefusedAsUsed) {
  quelt::testing::FakeNow now(1'800'000'000);
  auto made = link();
  now.advance(kLinkLifetimeSecs);
  auto t = talk({{"link", made.token}});
  EXPECT_FALSE(t.admitted);
  ASSERT_EQ(t.msgs.size(), 2u);
  EXPECT_EQ(t.msgs[0], error_msg("This link has expired or was already used. Ask for a new one."));
  EXPECT_EQ(refusals(), std::vector<std::string>{"test viewer|used or expired link"});
}

TEST_F(Admission, ARenewingPassIsRenewedOnUse) {
  quelt::testing::FakeNow now(1'800'000'000);
  auto issued = access_issue_approved_pass(env.store(), std::chrono::seconds(2'592'000), Scope{}, "test viewer");
  ASSERT_TRUE(issued);
  // Less than a day gained: no renewal, no message.
  now.advance(3600);
  auto first = talk({{"pass", issued->token}});
  EXPECT_TRUE(first.admitted);
  EXPECT_TRUE(first.msgs.empty());
  now.advance(2 * 86'400);
  auto second = talk({{"pass", issued->token}});
  EXPECT_TRUE(second.admitted);
  ASSERT_EQ(second.msgs.size(), 1u);
  EXPECT_EQ(second.msgs[0],
            (json{{"t", "pass"}, {"pass", issued->token}, {"expires", now.now() + 2'592'000}, {"renewed", true}}));
}

// A pass tied to an account stands only while the directory keeps the
// account: one a deprovisioning left behind (the host died before it got
// to the passes) is refused and revoked, and with a damaged directory such
// passes are refused with the reason, never taken on an empty reading.
TEST_F(Admission, APassOfARemovedAccountIsRefusedAndRevoked) {
  auto ann = access_issue_pass(env.store(), std::chrono::seconds(3600), Scope{}, "ann@example.com");
  auto bob = access_issue_pass(env.store(), std::chrono::seconds(3600), Scope{}, "bob@example.com");
  ASSERT_TRUE(ann && bob);
  EXPECT_TRUE(talk({{"pass", ann->token}}).admitted);
  directory::Directory d;
  d.users.push_back(directory::User{"1", "ann@example.com", false, {}, {}, {}});
  d.removed = {"Bob@Example.com"};
  ASSERT_TRUE(directory::scim_directory_save(d));
  for (const auto* issued : {&*ann, &*bob}) {
    auto t = talk({{"pass", issued->token}});
    EXPECT_FALSE(t.admitted);
    EXPECT_EQ(t.close.reason, "unauthorized");
    EXPECT_FALSE(access_find_pass(env.store(), issued->token)) << "revoked";
  }

  auto cy = access_issue_pass(env.store(), std::chrono::seconds(3600), Scope{}, "cy@example.com");
  ASSERT_TRUE(cy);
  std::ofstream(directory::directory_path()) << R"({"users": [{"id": "1", "user_n)";
  quelt::testing::LogCapture log;
  auto t = talk({{"pass", cy->token}});
  EXPECT_FALSE(t.admitted);
  ASSERT_EQ(t.msgs.size(), 1u);
  EXPECT_EQ(t.msgs[0], denied_msg("This computer can't read its directory of people right now, so it takes no pass "
                                  "of an account. Ask the person who runs it."));
  EXPECT_EQ(t.close.reason, "directory unreadable");
  EXPECT_NE(log.text().find("directory.json can't be read"), std::string::npos) << log.text();
  EXPECT_TRUE(access_find_pass(env.store(), cy->token)) << "kept for when the directory is mended";
}

TEST_F(Admission, GuestLinksOffByPolicy) {
  auto made = link();
  // A pass from a link, and one tied to an account (a directory sign-in's).
  auto from_link = talk({{"link", link().token}});
  ASSERT_TRUE(from_link.admitted);
  const std::string link_pass = from_link.msgs.at(0)["pass"];
  auto account_pass = access_issue_pass(env.store(), std::chrono::seconds(3600), Scope{}, "ann@example.com");
  ASSERT_TRUE(account_pass);
  env.user_policy(R"({"GuestLinks": 0})");
  EXPECT_TRUE(talk({{"pass", account_pass->token}}).admitted);
  for (const json& fields : {json{{"link", made.token}}, json{{"link", "not-a-link"}}, json{{"pass", link_pass}}}) {
    auto t = talk(fields);
    EXPECT_FALSE(t.admitted) << fields;
    ASSERT_EQ(t.msgs.size(), 1u) << fields;
    EXPECT_EQ(t.msgs[0], denied_msg("Guest links are turned off on this computer by its organization."));
    EXPECT_EQ(t.close.code, 1u);
    EXPECT_EQ(t.close.reason, "links off");
  }
  EXPECT_EQ(refusals(), std::vector<std::string>(3, "test viewer|guest links are off by policy"));
  EXPECT_TRUE(talk({{"token", testing::kOwnerToken}}).admitted);
}

TEST_F(Admission, PostureRefusesAnOldBrowser) {
  settings([](Settings& s) { s.posture_min_browser = 120; });
  quelt::testing::LogCapture log;
  auto t = talk(
      {{"token", testing::kOwnerToken},
       {"ua", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/99.0 Safari/537.36"}});
  EXPECT_FALSE(t.admitted);
  ASSERT_EQ(t.msgs.size(), 1u);
  ASSERT_EQ(t.msgs[0]["t"], "denied");
  const std::string text = t.msgs[0]["msg"];
  EXPECT_EQ(text.rfind("Not allowed: ", 0), 0u) << text;
  EXPECT_EQ(text.back(), '.');
  EXPECT_EQ(t.close.code, 1u);
  EXPECT_EQ(t.close.reason, "device posture");
  auto lines = refusals();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "test viewer|posture: " + text.substr(13, text.size() - 14));
  EXPECT_NE(log.text().find("warning 127.0.0.1: refused by device posture: "), std::string::npos);
  // A new enough browser passes.
  EXPECT_TRUE(talk({{"token", testing::kOwnerToken}, {"ua", "Mozilla/5.0 Chrome/130.0 Safari/537.36"}}).admitted);
}

// Answers the first pending request it sees.
Tick decide_when_asked(Approvals approvals, bool allow, std::shared_ptr<std::string> who = nullptr) {
  auto done = std::make_shared<bool>(false);
  return [approvals, allow, who, done](wt::Session&, const std::vector<json>&) {
    if (*done) return;
    auto pending = approvals.pending();
    if (pending.empty()) return;
    if (who) *who = pending[0].who;
    *done = approvals.decide(pending[0].id, allow);
  };
}

TEST_F(Admission, AskEveryoneLetsTheOwnerInOnlyWhenAllowed) {
  const quelt::testing::ScopedTestMode test_mode;
  settings([](Settings& s) { s.ask_everyone = true; });
  auto who = std::make_shared<std::string>();
  auto allowed = talk({{"token", testing::kOwnerToken}}, {}, decide_when_asked(h.approvals(), true, who));
  EXPECT_TRUE(allowed.admitted);
  ASSERT_EQ(allowed.msgs.size(), 1u);
  EXPECT_EQ(allowed.msgs[0],
            (json{{"t", "waiting"}, {"msg", "Waiting for the person at this computer to let you in…"}}));
  EXPECT_EQ(*who, "test viewer · token");

  auto denied = talk({{"token", testing::kOwnerToken}}, {}, decide_when_asked(h.approvals(), false));
  EXPECT_FALSE(denied.admitted);
  ASSERT_EQ(denied.msgs.size(), 2u);
  EXPECT_EQ(denied.msgs[1], denied_msg("The person at this computer didn't let you in."));
  EXPECT_EQ(denied.close.reason, "not allowed");

  auto unanswered = talk({{"token", testing::kOwnerToken}});
  EXPECT_FALSE(unanswered.admitted);
  ASSERT_EQ(unanswered.msgs.size(), 2u);
  EXPECT_EQ(unanswered.msgs[1], denied_msg("The person at this computer didn't let you in."));
  EXPECT_GE(unanswered.took, 1'500ms);
  EXPECT_EQ(refusals(), std::vector<std::string>(2, "test viewer|not allowed"));
  EXPECT_TRUE(h.approvals().pending().empty());
}

TEST_F(Admission, AGuestRefusedByThePersonLosesItsPass) {
  const quelt::testing::ScopedTestMode test_mode;
  settings([](Settings& s) { s.ask_guests = true; });
  // The owner is not asked when only guests are.
  EXPECT_TRUE(talk({{"token", testing::kOwnerToken}}).admitted);
  auto made = link();
  auto t = talk({{"link", made.token}}, {}, decide_when_asked(h.approvals(), false));
  EXPECT_FALSE(t.admitted);
  ASSERT_EQ(t.msgs.size(), 3u);
  EXPECT_EQ(t.msgs[0]["t"], "pass");
  EXPECT_EQ(t.msgs[1]["t"], "waiting");
  EXPECT_EQ(t.msgs[2],
            denied_msg("The person at this computer didn't let you in. To try again, ask them for a new link.", true));
  EXPECT_EQ(t.close.reason, "not allowed");
  EXPECT_FALSE(access_find_pass(env.store(), t.msgs[0]["pass"].get<std::string>()));
  EXPECT_EQ(refusals(), std::vector<std::string>{"test viewer|not allowed"});
}

TEST_F(Admission, AViewerThatLeavesWhileWaitingWithdrawsItsRequest) {
  const quelt::testing::ScopedTestMode test_mode;
  settings([](Settings& s) { s.ask_everyone = true; });
  h.services().timings.approval_limit = 20s;
  auto seen = std::make_shared<uint64_t>(0);
  auto t = talk({{"token", testing::kOwnerToken}}, {}, [this, seen](wt::Session& s, const std::vector<json>&) {
    auto pending = h.approvals().pending();
    if (!pending.empty() && *seen == 0) {
      *seen = pending[0].id;
      s.close(0, "gone");
    }
  });
  EXPECT_FALSE(t.admitted);
  ASSERT_NE(*seen, 0u);
  EXPECT_TRUE(SessionHarness::wait_until([this] { return h.approvals().pending().empty(); }, 5s));
  EXPECT_FALSE(h.approvals().decide(*seen, true));
}

// Nearby asks come from a network of this computer's own: loopback never
// counts, so these viewers connect over a veth address of a namespace of the
// test's own, entered before the harness starts its threads and left after
// it ended. The blocking pool's threads are made before: a pool started in
// the namespace would take every later case's work into it.
struct PoolStarted {
  PoolStarted() { (void)blocking_executor(); }
};
struct EnteredNetns : PoolStarted {
  quelt::testing::TestNetnsScope netns;
  const std::optional<std::string>& why_not = netns.why_not();
};

class NearbyAdmission : public EnteredNetns, public Admission {
 protected:
  NearbyAdmission() : Admission(why_not ? "127.0.0.1" : quelt::testing::kNetnsAddress) {}
  void SetUp() override {
    if (why_not) GTEST_SKIP() << *why_not;
    nearby::nearby_gate_reset_for_tests();
  }
};

TEST_F(NearbyAdmission, ADeviceAsksThePerson) {
  const quelt::testing::ScopedTestMode test_mode;
  settings([](Settings& s) { s.ask_everyone = true; });  // let in once: not asked again
  auto who = std::make_shared<std::string>();
  auto allowed = talk({{"ask", true}}, {}, decide_when_asked(h.approvals(), true, who));
  EXPECT_TRUE(allowed.admitted);
  EXPECT_EQ(*who, "test viewer · on this network (10.77.0.1)");
  ASSERT_EQ(allowed.msgs.size(), 2u);
  EXPECT_EQ(allowed.msgs[0]["t"], "waiting");
  EXPECT_EQ(allowed.msgs[1]["t"], "pass");
  EXPECT_FALSE(allowed.msgs[1].contains("renewed"));
  auto found = access_find_pass(env.store(), allowed.msgs[1]["pass"].get<std::string>());
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->scope.files);
  EXPECT_TRUE(found->scope.clipboard);

  auto denied = talk({{"ask", true}}, {}, decide_when_asked(h.approvals(), false));
  EXPECT_FALSE(denied.admitted);
  ASSERT_EQ(denied.msgs.size(), 2u);
  EXPECT_EQ(denied.msgs[1], denied_msg("The person at this computer didn't let you in."));
  EXPECT_EQ(denied.close.reason, "not allowed");
  // Told no a moment ago: not asked, refused for lack of a credential.
  quelt::testing::LogCapture log;
  auto again = talk({{"ask", true}});
  EXPECT_EQ(again.msgs, std::vector<json>{error_msg("unauthorized")});
  EXPECT_NE(log.text().find("info 10.77.0.1: asked to be let in, but told no a moment ago"), std::string::npos);
  EXPECT_EQ(refusals(), (std::vector<std::string>{"test viewer|not allowed (asked from this network)",
                                                  "test viewer|no valid token"}));
}

TEST_F(NearbyAdmission, UnansweredOffAndLinksOff) {
  const quelt::testing::ScopedTestMode test_mode;
  auto t = talk({{"ask", true}});
  ASSERT_EQ(t.msgs.size(), 2u);
  EXPECT_EQ(t.msgs[1], denied_msg("Nobody at this computer answered. Try again when someone's there."));
  // The unanswered ask gave the asking flag back.
  EXPECT_TRUE(nearby::nearby_request_check_with("10.77.0.9", false, nearby::local_networks_read(),
                                                std::chrono::steady_clock::now()));
  nearby::nearby_asking_clear();
  quelt::testing::LogCapture log;
  settings([](Settings& s) { s.nearby_off = true; });
  auto off = talk({{"ask", true}});
  EXPECT_EQ(off.msgs, std::vector<json>{error_msg("unauthorized")});
  EXPECT_NE(log.text().find("info 10.77.0.1: asked to be let in, but nearby is off"), std::string::npos);
  settings([](Settings& s) { s.nearby_off = false; });
  env.user_policy(R"({"GuestLinks": 0})");
  auto links_off = talk({{"ask", true}});
  EXPECT_EQ(links_off.msgs, std::vector<json>{error_msg("unauthorized")});
}

TEST_F(Admission, LoopbackIsNotNearby) {
  const quelt::testing::ScopedTestMode test_mode;
  quelt::testing::LogCapture log;
  auto t = talk({{"ask", true}});
  EXPECT_EQ(t.msgs, std::vector<json>{error_msg("unauthorized")});
  EXPECT_NE(log.text().find("info 127.0.0.1: asked to be let in, but not on this network or another private one"),
            std::string::npos);
}

TEST_F(Admission, TheOwnersAccountPasskeyApproves) {
  const quelt::testing::ScopedTestMode test_mode;
  settings([](Settings& s) { s.ask_everyone = true; });  // let in once: not asked again
  // An opener passkey pinned here signs the account's "open" for this
  // viewer's grant, as the service relays it.
  testing::TestAuthenticator passkey;
  EXPECT_FALSE(session::fleet_account_may_open(settings_load(), {}));
  std::filesystem::create_directories(env.config() / "fleet");
  env.write_config(
      "fleet/openers.json",
      json::array({{{"cred", "opener-1"}, {"key", testing::TestAuthenticator::b64url(passkey.point())}, {"added", 1}}})
          .dump());
  EXPECT_TRUE(session::fleet_account_may_open(settings_load(), {}));
  quelt::testing::ScopedEnv base("QUELT_BASE", "https://svc.test/");
  const std::string grant = "grant-0123456789abcdef";
  std::string opened;
  auto t = talk({{"grant", grant}}, {}, [&](wt::Session&, const std::vector<json>& msgs) {
    if (msgs.size() != 1 || msgs[0]["t"] != "accountPasskey" || !opened.empty()) return;
    const std::string cmd = json{
        {"v", 1},
        {"host", msgs[0]["host"]},
        {"action", "open"},
        {"arg", fleet_open_grant_digest(grant)},
        {"nonce", "open-1"},
        {"exp",
         unix_time_s() + 60}}.dump();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(cmd.data()), cmd.size(), digest);
    const std::string client = testing::TestAuthenticator::client_data(
        "webauthn.get", base64::encode_url(std::span<const unsigned char>(digest, sizeof digest)), "https://svc.test");
    const std::string auth = testing::TestAuthenticator::auth_data("svc.test", 0x05, 1);
    messages::rendezvous::Assertion assertion{"opener-1", base64::encode(client), base64::encode(auth),
                                              base64::encode(passkey.sign(auth, client))};
    // The host's link runs the command with the grants its sessions take from.
    opened = quelt::fleet_run_command(cmd, assertion, FleetHostActions{{}, h.services().fleet_grants}).message;
  });
  EXPECT_EQ(opened, "Let in. Go back to the Quelt app.");
  EXPECT_TRUE(t.admitted);
  ASSERT_EQ(t.msgs.size(), 2u);
  EXPECT_EQ(t.msgs[0]["t"], "accountPasskey");
  EXPECT_EQ(t.msgs[0]["host"].get<std::string>().size(), 22u);
  EXPECT_EQ(t.msgs[1]["t"], "pass");

  // Not confirmed in time, and grants of the wrong length never wait.
  for (const std::string& g : {std::string("grant-never-confirmed"), std::string(15, 'g'), std::string(129, 'g')}) {
    auto refused = talk({{"grant", g}});
    EXPECT_FALSE(refused.admitted);
    ASSERT_EQ(refused.msgs.size(), 2u);
    EXPECT_EQ(refused.msgs[1], denied_msg("Nobody confirmed with the passkey in time."));
    EXPECT_EQ(refused.close.reason, "not allowed");
    if (g.size() != 21) {
      EXPECT_LT(refused.took, 700ms) << g.size();
    }
  }
  EXPECT_EQ(refusals(), std::vector<std::string>(3, "test viewer|no passkey confirmation"));
}

// A `tailscale` program for PATH that answers from fixture JSON.
class FakeTailscale {
 public:
  FakeTailscale(const std::string& status, const std::string& whois, int status_exit = 0)
      : path_("PATH", dir_.path().string() + ":/usr/bin:/bin") {
    std::ofstream(dir_ / "status.json") << status;
    std::ofstream(dir_ / "whois.json") << whois;
    std::ofstream script(dir_ / "tailscale");
    script << "#!/bin/sh\necho \"$@\" >> '" << (dir_ / "calls").string() << "'\n"
           << "case \"$1\" in\n"
           << "  status) cat '" << (dir_ / "status.json").string() << "'; exit " << status_exit << ";;\n"
           << "  whois) cat '" << (dir_ / "whois.json").string() << "';;\n"
           << "  *) exit 2;;\nesac\n";
    script.close();
    std::filesystem::permissions(dir_ / "tailscale", std::filesystem::perms::owner_all);
  }
  std::string calls() const {
    std::ifstream in(dir_ / "calls");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  quelt::testing::TempDir dir_;
  quelt::testing::ScopedEnv path_;
};

const char* kStatus = R"({"Self":{"UserID":7,"HostName":"here"},"User":{"7":{"LoginName":"alice@example.com"}}})";
const char* kWhois =
    R"({"Node":{"ComputedName":"alice-laptop","Hostinfo":{"Hostname":"alice-host"}},"UserProfile":{"LoginName":"x"}})";

TEST_F(Admission, TailnetOwnerAndGuests) {
  const quelt::testing::ScopedTestMode test_mode;
  FakeTailscale tailscale(kStatus, kWhois);
  // Test mode's owner is fixed at start and never looked up.
  h.services().tailnet = std::make_shared<tailscale::TailnetOwner>("alice@example.com", true);
  {
    quelt::testing::ScopedEnv login("QUELT_TEST_TAILNET_LOGIN", "alice@example.com");
    quelt::testing::LogCapture log;
    auto t = talk({});
    EXPECT_TRUE(t.admitted);
    EXPECT_NE(log.text().find("info 127.0.0.1: authenticated via tailnet identity\n"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("alice-laptop (test viewer)"), std::string::npos) << log.text();
  }
  EXPECT_NE(tailscale.calls().find("whois --json 127.0.0.1"), std::string::npos);
  EXPECT_EQ(tailscale.calls().find("status"), std::string::npos);
  quelt::testing::ScopedEnv login("QUELT_TEST_TAILNET_LOGIN", "bob@example.com");
  EXPECT_EQ(talk({}).close.reason, "unauthorized");
  settings([](Settings& s) { s.tailnet_members = true; });
  quelt::testing::LogCapture log;
  EXPECT_TRUE(talk({}).admitted);
  EXPECT_NE(log.text().find("info 127.0.0.1: authenticated via tailnet identity bob@example.com, a guest ("),
            std::string::npos)
      << log.text();
  // A hello that is not one never reaches the tailnet way.
  auto t = h.run(converse(h, R"({"t":"viewport","w":1,"h":1})"), 60s);
  EXPECT_EQ(t.close.reason, "unauthorized");
}

TEST_F(Admission, WhileTheTailnetIsStartingAnUnknownViewerIsToldToComeBack) {
  const quelt::testing::ScopedTestMode test_mode;
  FakeTailscale tailscale("{}", "{}", 1);
  h.services().tailnet = std::make_shared<tailscale::TailnetOwner>(std::nullopt, false);
  auto t = talk({});
  EXPECT_FALSE(t.admitted);
  EXPECT_TRUE(t.msgs.empty());
  EXPECT_EQ(t.close.code, 1u);
  EXPECT_EQ(t.close.reason, "tailscale unavailable");
  EXPECT_TRUE(refusals().empty());
  // Ninety seconds on, it is an ordinary refusal.
  h.services().tailnet = std::make_shared<tailscale::TailnetOwner>(
      std::nullopt, false, std::chrono::steady_clock::now() - std::chrono::seconds(91));
  EXPECT_EQ(talk({}).close.reason, "unauthorized");
}

// The identity, the machine name and device posture share the tailnet's one
// answer about the address: the tool runs once per admission, whatever it says.
TEST_F(Admission, OneAdmissionAsksTheTailnetAboutTheAddressOnce) {
  struct Seen {
    std::optional<std::string> login, machine;
    bool failed = false;
  };
  // The tool's place is probed once per process (`version`), whatever asks first.
  auto without_probe = [](std::string calls) { return calls.rfind("version\n", 0) == 0 ? calls.substr(8) : calls; };
  auto ask_thrice = [](std::string addr) -> wt::Task<Seen> {
    AdmitCore core;
    core.addr = std::move(addr);
    for (int i = 0; i < 3; ++i) {
      auto asked = detail::whois_ask(core);
      co_await std::move(asked);
    }
    Seen seen;
    if (!core.whois || !*core.whois) {
      seen.failed = true;
    } else {
      seen.login = whois_login(**core.whois);
      seen.machine = whois_machine_name(**core.whois);
    }
    co_return seen;
  };
  {
    FakeTailscale tailscale(kStatus, kWhois);
    auto seen = h.run(ask_thrice("100.100.1.2"));
    EXPECT_FALSE(seen.failed);
    EXPECT_EQ(seen.login, "x");
    EXPECT_EQ(seen.machine, "alice-laptop");
    EXPECT_EQ(without_probe(tailscale.calls()), "whois --json 100.100.1.2\n");
  }
  {
    FakeTailscale tailscale(kStatus, "not json");
    auto seen = h.run(ask_thrice("100.100.1.3"));
    EXPECT_TRUE(seen.failed);
    EXPECT_EQ(without_probe(tailscale.calls()), "whois --json 100.100.1.3\n");
  }
}

// A tailnet guest stays as long as the access rules give it the same scope:
// the periodic re-check asks the rules admission asked.
TEST_F(Admission, ATailnetGuestKeepsItsRightsThroughTheRecheckUntilTheRulesChange) {
  const quelt::testing::ScopedTestMode test_mode;
  FakeTailscale tailscale(kStatus, kWhois);
  h.services().tailnet = std::make_shared<tailscale::TailnetOwner>(std::nullopt, false);
  h.services().timings.recheck_period = 150ms;
  // After the welcome only the re-check reads the settings.
  auto reads = std::make_shared<std::atomic<int>>(0);
  h.services().settings = [reads] {
    ++*reads;
    return settings_load();
  };
  settings([](Settings& s) { s.tailnet_members = true; });
  quelt::testing::ScopedEnv login("QUELT_TEST_TAILNET_LOGIN", "bob@example.com");
  quelt::testing::LogCapture log;

  using Seen = admission_results::TailnetGuestSeen;
  auto stay = [this, reads]() -> wt::Task<Result<Seen>> {
    auto s = co_await wt::connect(h.io(), h.client());
    if (!s) co_return s.error();
    auto bidi = co_await s->open_bidi();
    if (!bidi) co_return bidi.error();
    if (auto sent = co_await control_send_text(bidi->send, hello_with({})); !sent) co_return sent.error();
    Seen seen;
    while (seen.welcome.is_null()) {
      auto r = co_await control_read(bidi->recv);
      if (!r) co_return r.error();
      if (std::holds_alternative<EndOfStream>(*r)) co_return make_error("ended before the welcome");
      json m = json::parse(std::get<std::string>(*r), nullptr, false);
      if (m.is_object() && m.value("t", "") == "welcome") seen.welcome = m;
    }
    const int at_welcome = reads->load();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; i < 300 && reads->load() < at_welcome + 2; ++i) {
      timer.expires_after(10ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    if (reads->load() < at_welcome + 2) co_return make_error("the re-check didn't run twice");
    // The second check's answer is in: give it a moment to act on it.
    timer.expires_after(50ms);
    co_await timer.async_wait(asio::use_awaitable);
    seen.open_after_rechecks = !s->is_closed();
    if (auto shared = last_shared()) seen.perms = shared->perms.get();
    seen.listed = h.list().size();
    // Once the rules stop letting tailnet members in, the next check ends it.
    settings([](Settings& st) { st.tailnet_members = false; });
    seen.close = co_await s->closed();
    co_return seen;
  };
  auto seen = h.run(testing::got(stay()), 60s);
  ASSERT_TRUE(seen) << seen.message();
  EXPECT_EQ(seen->welcome["perms"], (json{{"input", true}, {"clipboard", true}, {"files", true}, {"owner", false}}));
  EXPECT_TRUE(seen->open_after_rechecks) << log.text();
  EXPECT_EQ(seen->perms, (Perms{true, true, true, false}));
  EXPECT_EQ(seen->listed, 1u);
  EXPECT_EQ(seen->close.code, 1u);
  EXPECT_EQ(seen->close.reason, "access ended");
  EXPECT_NE(log.text().find("bob@example.com, a guest ("), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("127.0.0.1: guest access ended"), std::string::npos) << log.text();
  // One look-up of the address for the whole admission; none by the re-check.
  const std::string calls = tailscale.calls();
  size_t whois = 0;
  for (size_t at = calls.find("whois"); at != std::string::npos; at = calls.find("whois", at + 1)) ++whois;
  EXPECT_EQ(whois, 1u) << calls;
}

// The guest's passkey: registered on the first visit, asserted on the next.
class GuestPasskey : public Admission {
 protected:
  // Answers a `passkey` challenge as a browser at `origin` would.
  Reply browser(std::string origin, std::string rp_id, uint32_t counter, uint8_t flags = 0x05,
                std::string cred = "Y3JlZC0x") {
    return [this, origin, rp_id, counter, flags, cred](const json& m) -> std::optional<std::string> {
      if (m["t"] != "passkey") return std::nullopt;
      const std::string challenge = m["challenge"];
      json r{{"t", "passkey"}, {"mode", m["mode"]}, {"id", cred}};
      if (m["mode"] == "create") {
        last_user = m["user"];
        const std::string cd = TestAuthenticator::client_data("webauthn.create", challenge, origin);
        r["client_data"] = TestAuthenticator::b64url(cd);
        r["public_key"] = TestAuthenticator::b64url(key.spki());
        r["algorithm"] = -7;
      } else {
        last_credential = m.value("credential", "");
        const std::string cd = TestAuthenticator::client_data("webauthn.get", challenge, origin);
        const std::string auth = TestAuthenticator::auth_data(rp_id, flags, counter);
        r["client_data"] = TestAuthenticator::b64url(cd);
        r["authenticator_data"] = TestAuthenticator::b64url(auth);
        r["signature"] = TestAuthenticator::b64url(key.sign(auth, cd));
      }
      return r.dump();
    };
  }
  TestAuthenticator key;
  std::string last_user, last_credential;
};

TEST_F(GuestPasskey, RegisteredThenAssertedAndEachBadAnswerRefused) {
  Scope scope;
  scope.passkey = true;
  auto made = link(scope);
  auto first = talk({{"link", made.token}}, browser("https://viewer.test", "viewer.test", 0));
  ASSERT_TRUE(first.admitted);
  ASSERT_EQ(first.msgs.size(), 2u);
  EXPECT_EQ(first.msgs[1]["mode"], "create");
  EXPECT_EQ(last_user, "Quelt guest (test viewer)");
  const std::string pass = first.msgs[0]["pass"];

  auto second = talk({{"pass", pass}}, browser("https://viewer.test", "viewer.test", 5));
  EXPECT_TRUE(second.admitted);
  EXPECT_EQ(last_credential, "Y3JlZC0x");
  ASSERT_EQ(second.msgs.size(), 1u);
  EXPECT_EQ(second.msgs[0]["mode"], "get");
  EXPECT_EQ(second.msgs[0]["user"], "");

  struct Case {
    const char* name;
    Reply reply;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"replayed counter", browser("https://viewer.test", "viewer.test", 5),
       "the passkey's counter went backwards (a copied key?)"},
      {"foreign origin", browser("https://evil.test", "evil.test", 9), "unexpected origin https://evil.test"},
      {"another site's relying party", browser("https://viewer.test", "evil.test", 9),
       "the passkey is for another site"},
      {"user not present", browser("https://viewer.test", "viewer.test", 9, 0x04), "the user wasn't present"},
      {"another credential", browser("https://viewer.test", "viewer.test", 9, 0x05, "b3RoZXI"),
       "a different passkey answered"},
      {"declined",
       [](const json& m) -> std::optional<std::string> {
         if (m["t"] != "passkey") return std::nullopt;
         return R"({"t":"passkey","mode":"error"})";
       },
       ""},
  };
  for (const auto& c : cases) {
    quelt::testing::LogCapture log;
    auto t = talk({{"pass", pass}}, c.reply);
    EXPECT_FALSE(t.admitted) << c.name;
    ASSERT_EQ(t.msgs.size(), 2u) << c.name;
    EXPECT_EQ(t.msgs[1],
              denied_msg("This link needs a passkey, and it didn't check out. Try again, or ask for a new link."))
        << c.name;
    EXPECT_EQ(t.close.reason, "passkey required") << c.name;
    if (!c.log.empty()) {
      EXPECT_NE(log.text().find("warning 127.0.0.1: passkey: " + c.log), std::string::npos) << c.name << log.text();
    }
  }
  EXPECT_EQ(refusals(), std::vector<std::string>(cases.size(), "test viewer|passkey check failed"));
  // The counter that counted was 5: a higher one still works.
  EXPECT_TRUE(talk({{"pass", pass}}, browser("https://viewer.test", "viewer.test", 6)).admitted);
}

TEST_F(GuestPasskey, UserVerificationWhenTheSettingAsks) {
  Scope scope;
  scope.passkey = true;
  auto made = link(scope);
  auto first = talk({{"link", made.token}}, browser("https://viewer.test", "viewer.test", 0));
  ASSERT_TRUE(first.admitted);
  const std::string pass = first.msgs[0]["pass"];
  settings([](Settings& s) { s.posture_passkey_uv = true; });
  auto without = talk({{"pass", pass}}, browser("https://viewer.test", "viewer.test", 1, 0x01));
  EXPECT_FALSE(without.admitted);
  ASSERT_GE(without.msgs.size(), 1u);
  EXPECT_EQ(without.msgs[0]["uv"], true);
  EXPECT_TRUE(talk({{"pass", pass}}, browser("https://viewer.test", "viewer.test", 2, 0x05)).admitted);
}

TEST_F(GuestPasskey, ARegistrationThatIsNotES256IsRefused) {
  Scope scope;
  scope.passkey = true;
  auto made = link(scope);
  auto base = browser("https://viewer.test", "viewer.test", 0);
  quelt::testing::LogCapture log;
  auto t = talk({{"link", made.token}}, [base](const json& m) -> std::optional<std::string> {
    auto out = base(m);
    if (!out) return out;
    json r = json::parse(*out);
    r["algorithm"] = -8;
    return r.dump();
  });
  EXPECT_FALSE(t.admitted);
  EXPECT_EQ(t.close.reason, "passkey required");
  EXPECT_NE(log.text().find("passkey: only ES256 passkeys are supported"), std::string::npos);
}

TEST_F(Admission, PermissionsFromTheGrantUnderPolicyAndTheAdmittedState) {
  struct Case {
    const char* name;
    std::function<json()> hello;
    const char* policy;
    Perms perms;
    bool acks, app;
  };
  Scope view_only;
  view_only.view_only = true;
  view_only.files = false;
  Scope app;
  app.app = "Photos";
  const std::vector<Case> cases = {
      {"owner",
       [] {
         return json{{"token", testing::kOwnerToken}, {"acks", true}};
       },
       "{}",
       {true, true, true, true},
       true,
       false},
      {"owner without files",
       [] {
         return json{{"token", testing::kOwnerToken}};
       },
       R"({"FileTransfer": 0})",
       {true, true, false, true},
       false,
       false},
      {"view-only guest",
       [&] {
         return json{{"link", link(view_only).token}};
       },
       "{}",
       {false, true, false, false},
       false,
       false},
      {"guest without clipboard",
       [&] {
         return json{{"link", link().token}};
       },
       R"({"Clipboard": 0})",
       {true, false, true, false},
       false,
       false},
      {"app link",
       [&] {
         return json{{"link", link(app).token}};
       },
       "{}",
       {true, true, true, false},
       false,
       true},
  };
  for (const auto& c : cases) {
    env.user_policy(c.policy);
    auto t = talk(c.hello());
    ASSERT_TRUE(t.admitted) << c.name;
    auto shared = last_shared();
    ASSERT_TRUE(shared) << c.name;
    EXPECT_TRUE(shared->admitted.load()) << c.name;
    EXPECT_TRUE(shared->perms.is_set()) << c.name;
    EXPECT_EQ(shared->perms.get(), c.perms) << c.name;
    EXPECT_EQ(shared->acks.load(), c.acks) << c.name;
    EXPECT_EQ(shared->app_gate.app_only.load(), c.app) << c.name;
  }
}

TEST_F(Admission, ARefusedViewerGetsNoPermissions) {
  auto t = talk({{"token", "wrong"}});
  EXPECT_FALSE(t.admitted);
  auto shared = last_shared();
  ASSERT_TRUE(shared);
  EXPECT_FALSE(shared->admitted.load());
  EXPECT_FALSE(shared->perms.is_set());
}

// The access rules decide for a tailnet account other than the owner's;
// `tailnet_members` only lets in whom no rule names, and never a removed one.
TEST(AclCheckAccount, RulesFirstThenTailnetMembers) {
  quelt::testing::ConfigEnv env;
  env.write_config("directory.json",
                   R"({"users": [{"id": "u1", "user_name": "old@example.org", "active": false, "emails": []}],)"
                   R"( "groups": [], "removed": ["gone@example.org"]})");
  Rule viewer{"@example.org", Scope{}, std::nullopt};
  viewer.scope.view_only = true;
  ASSERT_TRUE(acl_save({viewer}));
  Settings members;
  members.tailnet_members = true;
  // clang-format off
  struct Case { std::string login; bool members; std::optional<bool> view_only; };
  const Case cases[] = {
      {"Ann@Example.org", false, true}, {"ann@example.org", true, true},
      {"bob@other.org", false, std::nullopt}, {"bob@other.org", true, false},
      {"gone@example.org", true, std::nullopt}, {"old@example.org", true, std::nullopt},
      {"", true, std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) {
    auto scope = acl_check_account(c.login, c.members ? members : Settings{});
    ASSERT_EQ(scope.has_value(), c.view_only.has_value()) << c.login << " " << c.members;
    if (scope) {
      EXPECT_EQ(scope->view_only, *c.view_only) << c.login;
      EXPECT_TRUE(scope->files);
      EXPECT_TRUE(scope->clipboard);
    }
  }
}

}  // namespace
}  // namespace quelt::session
