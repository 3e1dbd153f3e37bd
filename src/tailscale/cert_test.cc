// The certificate fetch, its PEM splitter and file writer, and the watcher
// with shortened durations.
#include "tailscale/cert.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>

#include "base/runtime.h"
#include "testing/fake_tailscale.h"
#include "testing/log_capture.h"
#include "testing/run_awaitable.h"

namespace quelt::tailscale {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::FakeTailscale;

std::string block(const std::string& label, const std::string& body) {
  return "-----BEGIN " + label + "-----\n" + body + "\n-----END " + label + "-----";
}

const std::string kCert1 = block("CERTIFICATE", "MIIBcert1");
const std::string kCert2 = block("CERTIFICATE", "MIIBcert2");
const std::string kKey = block("EC PRIVATE KEY", "MHcCAQEEkey");
const std::string kOutput = "Wrote certificate\n" + kCert1 + "\nbetween\n" + kCert2 + "\n" +
                            block("PUBLIC KEY", "pub") + "\n" + kKey + "\ndone\n";
const char* kReady = R"({"BackendState":"Running","CertDomains":["host.tail-x.ts.net"]})";

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PemBlocks, Cases) {
  auto both = pem_blocks(kOutput);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->first, kCert1 + "\n" + kCert2 + "\n");
  EXPECT_EQ(both->second, kKey + "\n");
  struct Case {
    const char* name;
    std::string text;
  } none[] = {
      {"only a certificate", kCert1},
      {"no end marker", "-----BEGIN CERTIFICATE-----\nabc\n" + kKey},
      {"begin line never closed", kCert1 + "\n" + kKey + "\n-----BEGIN CERT"},
      {"a short key label", kCert1 + block("AN KEY", "x")},
      {"public key only", kCert1 + block("PUBLIC KEY", "x")},
      {"empty", ""},
  };
  for (const auto& c : none) EXPECT_FALSE(pem_blocks(c.text)) << c.name;
  EXPECT_TRUE(pem_blocks(kCert1 + block("PRIVATE KEY", "k")));
  EXPECT_TRUE(pem_blocks(kCert1 + block("RSA PRIVATE KEY", "k")));
}

class Cert : public ::testing::Test {
 protected:
  std::unique_ptr<Runtime> rt = std::move(Runtime::build(2)).value();
  testing::TempDir dir;
  FakeTailscale fake;
  std::optional<CertPair> fetch(std::chrono::seconds limit = kCertLimit) {
    return *testing::run_awaitable(*rt, tailscale_fetch_cert(dir / "config" / "certs", limit));
  }
};

TEST_F(Cert, FetchWritesBothFilesOnceAndPrivately) {
  fake.set("status.json", kReady);
  fake.set("cert.pem", kOutput);
  testing::LogCapture log;
  auto pair = fetch();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, dir / "config" / "certs" / "host.tail-x.ts.net.crt");
  EXPECT_EQ(pair->second, dir / "config" / "certs" / "host.tail-x.ts.net.key");
  EXPECT_EQ(read(pair->first), kCert1 + "\n" + kCert2 + "\n");
  EXPECT_EQ(read(pair->second), kKey + "\n");
  EXPECT_EQ(fake.count("cert --cert-file - --key-file - host.tail-x.ts.net"), 1);
  struct stat st {};
  ASSERT_EQ(::stat(pair->second.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "config" / "certs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(log.text().find("info using Tailscale HTTPS certificate for host.tail-x.ts.net"), std::string::npos);
  // The same answer again leaves both files untouched.
  fs::last_write_time(pair->first, fs::file_time_type::clock::now() - 1h);
  fs::last_write_time(pair->second, fs::file_time_type::clock::now() - 1h);
  auto t1 = fs::last_write_time(pair->first);
  auto t2 = fs::last_write_time(pair->second);
  ASSERT_TRUE(fetch());
  EXPECT_EQ(fs::last_write_time(pair->first), t1);
  EXPECT_EQ(fs::last_write_time(pair->second), t2);
  EXPECT_EQ(fake.count("cert"), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "config" / "certs"), fs::directory_iterator()), 2);
}

TEST_F(Cert, FailuresLogTheirLines) {
  struct Case {
    const char* name;
    const char* status;
    std::string file;
    std::string content;
    const char* line;  // null: no log line and no cert run
  } cases[] = {
      {"empty CertDomains", R"({"CertDomains":[]})", "", "", nullptr},
      {"a number first", R"({"CertDomains":[3,"a.ts.net"]})", "", "", nullptr},
      {"exit 1", kReady, "fail-cert", "   not enabled for this tailnet\n",
       "warning tailscale cert: not enabled for this tailnet\n"},
      {"no key", kReady, "cert.pem", kCert1, "warning tailscale cert: no certificate and key in its output\n"},
  };
  for (const auto& c : cases) {
    fake.set("status.json", c.status);
    if (!c.file.empty()) fake.set(c.file, c.content);
    const int runs = fake.count("cert");
    testing::LogCapture log;
    EXPECT_FALSE(fetch()) << c.name;
    if (c.line == nullptr) {
      EXPECT_EQ(log.text(), "") << c.name;
      EXPECT_EQ(fake.count("cert"), runs) << c.name;
    } else {
      EXPECT_NE(log.text().find(c.line), std::string::npos) << c.name << ": " << log.text();
    }
    if (!c.file.empty()) fake.clear(c.file);
  }
  fake.set("status.json", kReady);
  fake.set("cert.pem", kOutput);
  fake.set("sleep-cert", "10");
  testing::LogCapture log;
  EXPECT_FALSE(fetch(1s));
  EXPECT_NE(log.text().find("warning tailscale cert didn't answer in 1s"), std::string::npos) << log.text();
}

TEST_F(Cert, AnUnwritableFolderIsLoggedAndLeavesNoTemporaryFile) {
  fake.set("status.json", kReady);
  fake.set("cert.pem", kOutput);
  fs::create_directories(dir / "config" / "certs" / "host.tail-x.ts.net.key");  // a folder where the key goes
  testing::LogCapture log;
  EXPECT_FALSE(fetch());
  EXPECT_NE(log.text().find("warning can't save the Tailscale certificate in " + (dir / "config" / "certs").string()),
            std::string::npos)
      << log.text();
  for (const auto& e : fs::directory_iterator(dir / "config" / "certs")) {
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
  }
}

// The watcher with seconds made milliseconds.
class Watch : public Cert {
 protected:
  std::atomic<int> restarts{0};
  std::atomic<int> viewers{0};
  CertWatch watch() {
    CertWatch w;
    w.certs_dir = dir / "certs";
    w.look_every = 20ms;
    w.after_failure = 600ms;
    w.watch_for = 3s;
    w.cert_limit = 1s;
    w.restart = [this] { restarts++; };
    w.no_viewers = [this]() -> Task<void> {
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
      while (viewers > 0) {
        t.expires_after(10ms);
        co_await t.async_wait(boost::asio::use_awaitable);
      }
    };
    return w;
  }
};

TEST_F(Watch, SignedOutThroughoutEndsWithoutARestart) {
  fake.set("status.json", R"({"BackendState":"NeedsLogin","CertDomains":["a.ts.net"]})");
  CertWatch w = watch();
  w.watch_for = 500ms;
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::run_to_end(*rt, tailscale_cert_watch(w), 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 480ms);
  EXPECT_EQ(fake.count("cert"), 0);
  EXPECT_GE(fake.count("status"), 2);
  EXPECT_EQ(restarts, 0);
}

TEST_F(Watch, AFailedAttemptIsFollowedByQuietThenACertificateAndARestartAfterTheLastViewer) {
  fake.set("status.json", kReady);
  fake.set("cert.pem", kOutput);
  fake.set("sleep-cert", "5");  // the first attempt times out
  viewers = 2;
  auto done = boost::asio::co_spawn(rt->context(), tailscale_cert_watch(watch()), boost::asio::use_future);
  while (fake.count("cert") == 0) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(1100ms);  // past the 1 s limit
  const int statuses = fake.count("status");
  fake.clear("sleep-cert");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fake.count("status"), statuses);  // quiet for the back-off
  EXPECT_EQ(fake.count("cert"), 1);
  while (!fs::exists(dir / "certs" / "host.tail-x.ts.net.key")) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fake.count("cert"), 2);
  viewers = 1;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(restarts, 0);
  viewers = 0;
  ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(restarts, 1);
}

}  // namespace
}  // namespace quelt::tailscale
