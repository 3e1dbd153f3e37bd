#include "session/files_send.h"

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fstream>

#include "platform/process.h"
#include "session/upload_testing.h"
#include "testing/temp_dir.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace quelt::session {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using quelt::testing::TempDir;
using testing::UploadHarness;
using namespace std::chrono_literals;

constexpr Perms kSendOwner{true, true, true, true};

wt::Task<void> send_pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

void write_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// What the viewer received on each stream the host opened, whole.
struct Received {
  std::vector<std::string> streams;
  std::vector<messages::ServerMsg> messages;
};

enum class Request { serve, pick };

// Starts the request on the host's side of a fresh session and reads
// `streams` one-way streams to their end.
Received fetch(UploadHarness& h, Request req, std::string path, size_t streams) {
  Received out;
  out.streams =
      h.run([](UploadHarness& h, Request req, std::string path, size_t n) -> wt::Task<std::vector<std::string>> {
        std::vector<std::string> got;
        auto s = co_await wt::connect(h.io(), h.client());
        if (!s) co_return got;
        for (int i = 0; i < 500 && !h.last_session(); ++i) co_await send_pause(5ms);
        auto shared = h.last_session();
        if (!shared) co_return got;
        auto ex = co_await asio::this_coro::executor;
        if (req == Request::serve) {
          asio::co_spawn(ex, files_serve(*shared, path), asio::detached);
        } else {
          asio::co_spawn(ex, file_picker(*shared), asio::detached);
        }
        for (size_t i = 0; i < n; ++i) {
          auto u = co_await s->accept_uni();
          if (!u) break;
          std::string bytes;
          for (;;) {
            auto c = co_await u->read_some(1 << 16);
            if (!c) {
              bytes += "<reset>";
              break;
            }
            bytes.append(c->bytes.begin(), c->bytes.end());
            if (c->fin) break;
          }
          got.push_back(std::move(bytes));
        }
        // An error message may follow the streams; without streams one is due.
        for (int i = 0; i < (n == 0 ? 500 : 10) && h.to_viewer().empty(); ++i) co_await send_pause(10ms);
        s->close(0, "done");
        co_return got;
      }(h, req, std::move(path), streams));
  out.messages = h.to_viewer();
  return out;
}

std::string head_bytes(std::string_view json) {
  std::string out = "F";
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(json.size() >> (8 * i)));
  return out + std::string(json);
}

class FilesSend : public ::testing::Test {
  // First: they end last.
  quelt::testing::ScopedTestMode test_mode_;
  std::optional<quelt::testing::ScopedEnv> files_root_;
  TempDir config_dir_;
  quelt::testing::ScopedEnv config_{"QUELT_CONFIG_DIR", config_dir_.path().string()};

 protected:
  void SetUp() override { files_root_.emplace("QUELT_FILES_ROOT", home_.path().string()); }
  TempDir home_;
};

TEST_F(FilesSend, AFileArrivesWholeBehindItsHeader) {
  write_file(home_.path() / "a.txt", "hello");
  write_file(home_.path() / "empty", "");
  UploadHarness h(kSendOwner);
  auto got = fetch(h, Request::serve, "a.txt", 1);
  ASSERT_EQ(got.streams.size(), 1u);
  const std::string expected = std::string("F\x19\0\0\0", 5) + R"({"name":"a.txt","size":5})" + "hello";
  EXPECT_EQ(got.streams[0], expected);
  UploadHarness h2(kSendOwner);
  got = fetch(h2, Request::serve, "/empty", 1);
  ASSERT_EQ(got.streams.size(), 1u);
  EXPECT_EQ(got.streams[0], head_bytes(R"({"name":"empty","size":0})"));
}

// Nobody writes into the pipe: opening it must neither wait nor send.
TEST_F(FilesSend, APipeInTheHomeFolderIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((home_.path() / "pipe").c_str(), 0600), 0);
  UploadHarness h(kSendOwner);
  auto got = fetch(h, Request::serve, "pipe", 0);
  EXPECT_TRUE(got.streams.empty());
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(std::get<messages::server::Error>(got.messages[0]).msg,
            "can't send " + (home_.path() / "pipe").string() + ": it isn't a regular file");
}

TEST_F(FilesSend, AFolderArrivesAsAZip) {
  write_file(home_.path() / "Photos/one.txt", "one");
  write_file(home_.path() / "Photos/sub/two.txt", std::string(300'000, 't'));
  UploadHarness h(kSendOwner);
  auto got = fetch(h, Request::serve, "Photos", 1);
  ASSERT_EQ(got.streams.size(), 1u);
  const std::string header = head_bytes(R"({"name":"Photos.zip","size":0,"streamed":true})");
  ASSERT_EQ(header.size(), 5u + 46u);
  ASSERT_EQ(got.streams[0].substr(0, header.size()), header);
  TempDir out;
  std::ofstream(out / "p.zip", std::ios::binary) << got.streams[0].substr(header.size());
  ProcessCommand unzip;
  unzip.program = "unzip";
  unzip.args = {"-t", (out / "p.zip").string()};
  auto r = process_run(unzip);
  ASSERT_TRUE(r) << r.message();
  EXPECT_TRUE(r->success()) << r->out << r->err;
  EXPECT_NE(r->out.find("Photos/sub/two.txt"), std::string::npos) << r->out;
}

TEST_F(FilesSend, PathsOutsideTheHomeFolderAreRefusedWithAnError) {
  TempDir outside;
  write_file(outside / "secret.txt", "secret");
  fs::create_symlink(outside / "secret.txt", home_.path() / "link.txt");
  // One host each, so that the second fetch cannot land in the first session.
  UploadHarness h(kSendOwner);
  auto got = fetch(h, Request::serve, "../x", 0);
  UploadHarness h2(kSendOwner);
  auto linked = fetch(h2, Request::serve, "link.txt", 0);
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(std::get<messages::server::Error>(got.messages[0]).msg, "not a path inside your home folder");
  ASSERT_EQ(linked.messages.size(), 1u);
  EXPECT_EQ(std::get<messages::server::Error>(linked.messages[0]).msg, "that's outside your home folder");
}

TEST_F(FilesSend, TestModePickSendsTheSmallTestFile) {
  UploadHarness h(kSendOwner);
  auto got = fetch(h, Request::pick, "", 1);
  ASSERT_EQ(got.streams.size(), 1u);
  const std::string name = "quelt-test-pick-" + std::to_string(::getpid()) + ".txt";
  nlohmann::json header{{"name", name}, {"size", 31}};
  EXPECT_EQ(got.streams[0], head_bytes(header.dump()) + kTestPickText);
  EXPECT_EQ(std::string(kTestPickText).size(), 31u);
  EXPECT_TRUE(got.messages.empty());
  fs::remove(testmode_pick_path());
}

}  // namespace
}  // namespace quelt::session
