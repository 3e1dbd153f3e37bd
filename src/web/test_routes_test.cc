#include "web/test_routes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>

#include "base/clock.h"
#include "testing/temp_dir.h"
#include "testmode/displays.h"
#include "testmode/input.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace quelt {
namespace {

using web::Header;
using web::Request;
using web::Response;

struct Routes : ::testing::Test {
  testing::TempDir dir;
  std::vector<messages::ServerMsg> announced;
  std::vector<PendingApproval> pending;
  std::vector<std::pair<uint64_t, bool>> decided;
  std::shared_ptr<const web::Service> service;

  void SetUp() override {
    TestRouteHooks hooks;
    hooks.announce = [this](messages::ServerMsg m) { announced.push_back(std::move(m)); };
    hooks.approvals = [this] { return pending; };
    hooks.decide = [this](uint64_t id, bool allow) {
      decided.emplace_back(id, allow);
      for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->id == id) {
          pending.erase(it);
          return true;
        }
      }
      return false;
    };
    hooks.downloads = dir.path() / "dl";
    auto built = web::Service::build(testmode_router(std::move(hooks)));
    ASSERT_TRUE(built) << built.message();
    service = *built;
    testmode_clear_input();
  }

  Response run(std::string method, std::string target, std::string body = {}, std::vector<Header> headers = {}) {
    Request req;
    req.method = std::move(method);
    req.target = target;
    auto q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.query = target.substr(q + 1);
    req.body = std::move(body);
    req.headers = std::move(headers);
    Response out;
    service->handle(std::move(req), [&](Response r) { out = std::move(r); });
    return out;
  }
  nlohmann::ordered_json json_of(const Response& r) { return nlohmann::ordered_json::parse(r.body); }
};

const std::vector<Header> kJson{{"Content-Type", "application/json"}};

TEST_F(Routes, InputIsListedAndClearedWithPastesKept) {
  EXPECT_EQ(run("GET", "/test/input").body,
            R"({"events":[],"pastes":)" + std::to_string(testmode_recorded_input().pastes) + "}");
  TestInjector injector;
  injector.handle_event(MouseDown{1});
  injector.paste();
  auto got = json_of(run("GET", "/test/input"));
  EXPECT_EQ(got["events"], nlohmann::ordered_json::parse(R"([{"t":"down","button":1}])"));
  uint32_t pastes = got["pastes"];
  EXPECT_EQ(run("DELETE", "/test/input").status, 200);
  EXPECT_EQ(json_of(run("GET", "/test/input")),
            nlohmann::ordered_json::parse(R"({"events":[],"pastes":)" + std::to_string(pastes) + "}"));
}

TEST_F(Routes, ClipboardWritesAnnounceAndReadBack) {
  EXPECT_EQ(run("POST", "/test/clipboard", "hello").status, 200);
  Response plain = run("GET", "/test/clipboard");
  EXPECT_EQ(plain.body, "hello");
  EXPECT_EQ(plain.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(run("GET", "/test/clipboard/rich").body, R"({"text":"hello","html":null,"image":null})");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], messages::ServerMsg(messages::server::Clipboard{"hello", std::nullopt, false}));

  EXPECT_EQ(run("POST", "/test/clipboard/rich", R"({"html":"b","image":"iVBORw=="})", kJson).status, 200);
  EXPECT_EQ(run("GET", "/test/clipboard/rich").body, R"({"text":"","html":"b","image":"iVBORw=="})");
  EXPECT_EQ(announced.back(), messages::ServerMsg(messages::server::Clipboard{"", "b", true}));
  // A picture that isn't base64 is dropped silently; the array form is read too.
  EXPECT_EQ(run("POST", "/test/clipboard/rich", R"(["t",null,"###"])", kJson).status, 200);
  EXPECT_EQ(run("GET", "/test/clipboard/rich").body, R"({"text":"t","html":null,"image":null})");
  EXPECT_EQ(announced.back(), messages::ServerMsg(messages::server::Clipboard{"t", std::nullopt, false}));
}

TEST_F(Routes, RefusalsChangeNothing) {
  run("POST", "/test/clipboard", "kept");
  size_t told = announced.size();
  struct Case {
    std::string method, target, body;
    std::vector<Header> headers;
    int status;
    std::string starts;
  };
  const Case cases[] = {
      {"POST",
       "/test/clipboard/rich",
       R"({"text":"x"})",
       {{"Content-Type", "text/plain"}},
       415,
       "Expected request with `Content-Type: application/json`"},
      {"POST", "/test/clipboard/rich", "{", kJson, 400, "Failed to parse the request body as JSON"},
      {"POST", "/test/clipboard/rich", R"({"text":1})", kJson, 422,
       "Failed to deserialize the JSON body into the target type"},
      {"POST", "/test/clipboard/rich", R"({"text":"a","text":"b"})", kJson, 422,
       "Failed to deserialize the JSON body into the target type"},
      {"POST", "/test/clipboard", "\xff\xfe", {}, 400, "Request body didn't contain valid UTF-8"},
      {"POST", "/test/clipboard", std::string(2'097'153, 'a'), {}, 413, "Failed to buffer the request body"},
      {"POST", "/test/drop", "", {}, 400, "Failed to deserialize query string"},
      {"POST", "/test/drop?frames=-1", "", {}, 400, "Failed to deserialize query string"},
      {"POST", "/test/drop?frames=1&frames=2", "", {}, 400, "Failed to deserialize query string"},
      {"POST", "/test/pause?on=1", "", {}, 400, "Failed to deserialize query string"},
      {"POST", "/test/deaf", "", {}, 400, "Failed to deserialize query string"},
      {"GET", "/test/records", "", {}, 400, "Failed to deserialize query string"},
      {"POST", "/test/approvals?id=1", "", {}, 400, "Failed to deserialize query string"},
      {"PUT", "/test/fit", "", {}, 405, ""},
      {"POST", "/test/input", "", {}, 405, ""},
  };
  for (const auto& c : cases) {
    Response r = run(c.method, c.target, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body.rfind(c.starts, 0), 0u) << c.target << ": " << r.body;
  }
  EXPECT_EQ(run("GET", "/test/clipboard").body, "kept");
  EXPECT_EQ(announced.size(), told);
  EXPECT_EQ(run("PUT", "/test/fit").header("Allow"), "GET,HEAD");
  EXPECT_EQ(run("PATCH", "/test/input").header("Allow"), "GET,HEAD,DELETE");
}

TEST_F(Routes, SwitchesReachTheSendPathAndTheEncoder) {
  EXPECT_EQ(run("POST", "/test/drop?frames=3").status, 200);
  EXPECT_EQ(testmode_drop_frames().load(), 3u);
  run("POST", "/test/drop?frames=0");
  EXPECT_EQ(testmode_drop_frames().load(), 0u);
  testmode_corrupt_next_frame().store(false);
  EXPECT_EQ(run("POST", "/test/corrupt").status, 200);
  EXPECT_TRUE(testmode_corrupt_next_frame().exchange(false));
  run("POST", "/test/deaf?on=true");
  EXPECT_TRUE(testmode_deaf().load());
  run("POST", "/test/deaf?on=false");
  EXPECT_FALSE(testmode_deaf().load());
  run("POST", "/test/pause?on=true");
  EXPECT_TRUE(test_encoder_state().paused.load());
  run("POST", "/test/pause?on=false");
  EXPECT_FALSE(test_encoder_state().paused.load());
  test_encoder_state().bitrate = 123;
  test_encoder_state().keyframes = 4;
  test_encoder_state().biggest_keyframe = 5000;
  EXPECT_EQ(run("GET", "/test/bitrate").body, R"({"bps":123,"keyframes":4,"biggestKeyframe":5000})");
  // The stamp's zero on the wall clock: this process's uptime after it is now.
  const double origin = json_of(run("GET", "/test/stamp-origin"))["originMs"].get<double>();
  const double now_ms =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(origin + static_cast<double>(process_uptime_us()) / 1000, now_ms, 50.0);
  testmode_update_requests() += 2;
  EXPECT_EQ(json_of(run("GET", "/test/updates"))["count"], testmode_update_requests().load());
}

TEST_F(Routes, RecordsByExactKindAndFitRequests) {
  const quelt::testing::ScopedTestMode test_mode;
  testmode_record("extend", 1);
  testmode_record("extend_other", 9);
  testmode_record("extend", 2);
  EXPECT_EQ(run("GET", "/test/records?kind=extend").body, R"({"records":[1,2]})");
  EXPECT_EQ(run("GET", "/test/records?kind=never").body, R"({"records":[]})");
  testmode_note_request(std::pair<uint32_t, uint32_t>{800, 600});
  testmode_note_request(std::nullopt);
  auto fits = json_of(run("GET", "/test/fit"))["requests"];
  ASSERT_GE(fits.size(), 2u);
  EXPECT_EQ(fits[fits.size() - 2], nlohmann::ordered_json::parse("[800,600]"));
  EXPECT_TRUE(fits.back().is_null());
}

TEST_F(Routes, ApprovalsAnswerTheOldestOrTheOneNamed) {
  EXPECT_EQ(run("POST", "/test/approvals?allow=true").body, R"({"ok":false})");
  pending = {{7, "Ann", 1700000000}, {9, "Bob", 1700000005}};
  EXPECT_EQ(run("GET", "/test/approvals").body,
            R"({"pending":[{"id":7,"who":"Ann","since":1700000000},{"id":9,"who":"Bob","since":1700000005}]})");
  EXPECT_EQ(run("POST", "/test/approvals?allow=true").body, R"({"ok":true})");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].id, 9u);
  EXPECT_EQ(run("POST", "/test/approvals?allow=false&id=42").body, R"({"ok":false})");
  EXPECT_EQ(decided.back(), (std::pair<uint64_t, bool>{42, false}));
}

TEST_F(Routes, DownloadsListFilesAndFolders) {
  EXPECT_EQ(run("GET", "/test/downloads").body, R"({"files":[]})");  // no folder yet
  std::filesystem::create_directories(dir.path() / "dl" / "sub");
  std::ofstream(dir.path() / "dl" / "a.txt") << "12345";
  std::ofstream(dir.path() / "dl" / "bad\xff.txt") << "x";
  auto files = json_of(run("GET", "/test/downloads"))["files"];
  std::map<std::string, uint64_t> seen;
  for (const auto& f : files) seen[f["name"].get<std::string>()] = f["size"].get<uint64_t>();
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen["a.txt"], 5u);
  EXPECT_TRUE(seen.count("sub"));
  EXPECT_TRUE(seen.count("bad\xEF\xBF\xBD.txt"));
}

}  // namespace
}  // namespace quelt
