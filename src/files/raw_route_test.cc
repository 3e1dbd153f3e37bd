// GET /files/raw over real HTTP: curl against the web listener on loopback,
// the archives checked by unzip, zipinfo and Python's zipfile.
#include "files/raw_route.h"

#include <gtest/gtest.h>

#include <strings.h>
#include "base/percent.h"
#include "base/runtime.h"

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "files/tickets.h"
#include "files/zip_check_testing.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"
#include "web/assembly.h"
#include "web/listen.h"
#include "web/server.h"

namespace fs = std::filesystem;

namespace quelt::files {
namespace {

using testing::python_zip_describe;
using testing::run_shell;
using testing::sh_quote;

void write_file(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << body;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Fetched {
  int status = 0;
  std::string headers;
  fs::path body;
  std::optional<std::string> header(const std::string& name) const {
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(':');
      if (colon != std::string::npos && strcasecmp(line.substr(0, colon).c_str(), name.c_str()) == 0) {
        return line.substr(colon + 2);
      }
    }
    return std::nullopt;
  }
};

class RawRouteTest : public ::testing::Test {
  quelt::testing::ScopedTestMode test_mode_;  // first: it ends last
 protected:
  void SetUp() override {
    base_ = fs::canonical(tmp_.path());
    root_ = base_ / "home";
    write_file(root_ / "Photos/beach.jpg", std::string(200000, 'j'));
    write_file(root_ / "Photos/notes.txt", std::string(100000, 'n'));
    write_file(root_ / "Photos/trip/r\xC3\xA9sum\xC3\xA9 1.pdf", "%PDF");
    write_file(root_ / "Photos/.thumbs.db", "t");
    write_file(root_ / "r\xC3\xA9sum\xC3\xA9 1.pdf", "%PDF-1.4 resume");
    write_file(root_ / "empty.txt", "");
    write_file(root_ / ".config/quelt/token", "secret");
    write_file(base_ / "outside/secret.txt", "secret");
    fs::create_symlink(base_ / "outside", root_ / "out");
    fs::create_symlink(base_ / "outside", root_ / "Photos/out");

    web::WebRouterOptions o;
    o.web_dir = base_ / "web";
    fs::create_directories(o.web_dir);
    auto cfg = std::make_shared<web::ConfigJsonState>();
    cfg->web_dir = o.web_dir;
    o.config = cfg;
    o.features.files_raw = browse_raw_handler(pool_.get_executor());
    auto service = web::web_router_build(std::move(o));
    ASSERT_TRUE(service) << service.message();
    auto sockets = web::tcp_listen_all({"127.0.0.1"}, 0);
    ASSERT_EQ(sockets.error, 0) << sockets.message;
    port_ = sockets.sockets.at(0).port();
    auto built = Runtime::build(2);
    ASSERT_TRUE(built) << built.message();
    runtime_ = std::move(*built);
    web::WebListeners l;
    l.main_listeners = std::move(sockets.sockets);
    ASSERT_TRUE(web::web_listeners_start(runtime_->context(), *service, std::move(l)));
  }
  void TearDown() override {
    runtime_.reset();
    pool_.join();
  }

  Fetched get(const std::string& query) {
    Fetched f;
    f.body = base_ / ("body" + std::to_string(++n_));
    auto hdr = base_ / "headers";
    auto r = run_shell("curl -s --noproxy '*' --max-time 30 -D " + sh_quote(hdr.string()) + " -o " +
                       sh_quote(f.body.string()) + " -w '%{http_code}' " +
                       sh_quote("http://127.0.0.1:" + std::to_string(port_) + "/files/raw" + query));
    f.status = std::atoi(r.out.c_str());
    f.headers = slurp(hdr);
    return f;
  }
  static std::string q(const std::string& ticket, const std::string& path) {
    return "?t=" + ticket + "&path=" + text::percent_encode_unreserved(path);
  }

  quelt::testing::TempDir tmp_;
  quelt::testing::ScopedEnv config_{"QUELT_CONFIG_DIR", (tmp_.path() / "home/.config/quelt").string()};
  quelt::testing::ScopedEnv files_root_{"QUELT_FILES_ROOT", (tmp_.path() / "home").string()};
  fs::path base_, root_;
  uint16_t port_ = 0;
  int n_ = 0;
  std::unique_ptr<Runtime> runtime_;
  boost::asio::thread_pool pool_{2};  // stands in for the host's blocking pool
};

// Threads of this process now.
int threads_now() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

// The most threads this process had while `fn` ran.
template <class F>
int peak_threads_during(F fn) {
  std::atomic<bool> done{false};
  std::atomic<int> peak{threads_now()};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), threads_now());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  fn();
  done = true;
  sampler.join();
  return peak.load() - 1;  // not the sampler
}

TEST_F(RawRouteTest, FolderDownloadsAsAZipThatReadersAccept) {
  std::string t = browse_ticket();
  auto f = get(q(t, "Photos"));
  ASSERT_EQ(f.status, 200) << f.headers;
  EXPECT_EQ(f.header("Content-Type"), "application/zip");
  EXPECT_EQ(f.header("Content-Disposition"), "attachment; filename*=UTF-8''Photos.zip");
  EXPECT_FALSE(f.header("Content-Length"));
  EXPECT_EQ(f.header("Transfer-Encoding"), "chunked");
  auto unzip = run_shell("unzip -t " + sh_quote(f.body.string()));
  EXPECT_EQ(unzip.status, 0) << unzip.out;
  auto info = run_shell("zipinfo -1 " + sh_quote(f.body.string()));
  EXPECT_EQ(info.out,
            "Photos/\nPhotos/.thumbs.db\nPhotos/beach.jpg\nPhotos/notes.txt\nPhotos/trip/\n"
            "Photos/trip/r\xC3\xA9sum\xC3\xA9 1.pdf\n");
  auto py = python_zip_describe(f.body);
  ASSERT_EQ(py.status, 0) << py.out;
  EXPECT_NE(py.out.find("Photos/beach.jpg|0|"), std::string::npos) << py.out;
  EXPECT_NE(py.out.find("Photos/notes.txt|8|"), std::string::npos) << py.out;
  EXPECT_NE(py.out.find("Photos/trip/r\xC3\xA9sum\xC3\xA9 1.pdf|0|"), std::string::npos) << py.out;
  EXPECT_LT(fs::file_size(f.body), 200000u + 100000u / 2);
}

TEST_F(RawRouteTest, FileDownloadsWithLengthAndEncodedName) {
  std::string t = browse_ticket();
  auto f = get(q(t, "r\xC3\xA9sum\xC3\xA9 1.pdf"));
  ASSERT_EQ(f.status, 200);
  EXPECT_EQ(f.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(f.header("Content-Length"), "15");
  EXPECT_EQ(f.header("Content-Disposition"), "attachment; filename*=UTF-8''r%C3%A9sum%C3%A9%201.pdf");
  EXPECT_EQ(slurp(f.body), "%PDF-1.4 resume");
  auto empty = get(q(t, "empty.txt"));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.header("Content-Length"), "0");
  EXPECT_EQ(slurp(empty.body), "");
  // A large file streams whole.
  std::string big(3 * 262144 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  write_file(root_ / "big.bin", big);
  auto b = get(q(t, "big.bin"));
  EXPECT_EQ(b.header("Content-Length"), std::to_string(big.size()));
  EXPECT_TRUE(slurp(b.body) == big);
}

TEST_F(RawRouteTest, RefusalsGiveNoReason) {
  std::string t = browse_ticket();
  struct Case {
    std::string query;
    int status;
  } cases[] = {
      {"?path=a.txt", 400},
      {"?t=" + t, 400},
      {q(std::string(36, '0'), "Photos"), 403},
      {q("", "Photos"), 403},
      {q(t, "../outside/secret.txt"), 404},
      {q(t, "out/secret.txt"), 404},
      {q(t, "out"), 404},
      {q(t, ".config/quelt/token"), 404},
      {q(t, "missing"), 404},
      // Read up to the NUL, these would be "empty.txt" and "Photos".
      {q(t, std::string("empty.txt\0.exe", 14)), 404},
      {q(t, std::string("Photos\0", 7)), 404},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto f = get(c.query);
    EXPECT_EQ(f.status, c.status) << c.query;
    if (c.status == 403) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
      EXPECT_EQ(fs::file_size(f.body), 0u);
    }
    if (c.status == 404) {
      EXPECT_EQ(fs::file_size(f.body), 0u) << c.query;
    }
  }
  // The link inside the downloaded folder is left out too.
  auto photos = get(q(t, "Photos"));
  EXPECT_EQ(run_shell("zipinfo -1 " + sh_quote(photos.body.string())).out.find("out"), std::string::npos);
}

TEST_F(RawRouteTest, HundredsOfWrongTicketsAtOnceTieUpNoThread) {
  constexpr int kRequests = 300;
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/files/raw" + q(std::string(36, '0'), "x");
  std::string urls;
  for (int i = 0; i < kRequests; ++i) urls += " " + sh_quote(url);
  (void)get(q(std::string(36, '0'), "x"));  // the server's first answer behind it
  const int before = threads_now();
  testing::Ran r;
  const auto start = std::chrono::steady_clock::now();
  const int peak = peak_threads_during([&] {
    r = run_shell("curl -s --noproxy '*' --max-time 30 --parallel --parallel-immediate --parallel-max " +
                  std::to_string(kRequests) + " -o /dev/null -w '%{http_code}\\n'" + urls);
  });
  const auto took = std::chrono::steady_clock::now() - start;
  size_t refused = 0;
  for (size_t at = r.out.find("403"); at != std::string::npos; at = r.out.find("403", at + 1)) ++refused;
  EXPECT_EQ(refused, size_t{kRequests}) << r.out;
  // Each waited, all at once, and no thread waited with it.
  EXPECT_GE(took, kBadTicketWait);
  EXPECT_LE(peak - before, 2) << before << " threads before, " << peak << " at the most";
}

TEST_F(RawRouteTest, ACancelledDownloadStopsTheWalk) {
  std::mt19937 rng(3);
  for (int i = 0; i < 48; ++i) {
    std::string noise(1 << 20, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    write_file(root_ / "big" / ("f" + std::to_string(100 + i) + ".bin"), noise);
  }
  quelt::testing::LogCapture log;
  // The client reads slowly and gives up after a second.
  auto f = run_shell("curl -s --noproxy '*' --limit-rate 200k --max-time 1 -o /dev/null " +
                     sh_quote("http://127.0.0.1:" + std::to_string(port_) + "/files/raw" + q(browse_ticket(), "big")));
  const std::string want = "zipping " + (root_ / "big").string() + ": download cancelled";
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (log.text().find(want) == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(log.text().find(want), std::string::npos) << log.text();
}

}  // namespace
}  // namespace quelt::files
