#include "webtransport/wt_cert.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "webtransport/cert.h"
#include "webtransport/tls.h"
#include "webtransport/wt_listen.h"

namespace quelt::wt {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using std::chrono::seconds;

std::string run_command(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct TempDir {
  TempDir() {
    char t[] = "/tmp/quelt-wtcert-XXXXXX";
    path = ::mkdtemp(t);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

Identity make(std::vector<std::string> names = {"localhost", "127.0.0.1", "::1"}) {
  auto id = cert_generate(names, std::chrono::system_clock::now(), kCertValidity);
  EXPECT_TRUE(id.ok()) << id.message();
  return *id;
}

TEST(WtCert, GeneratedCertificateHasTheNamesKeyAndValidity) {
  TempDir dir;
  const Identity id = make({"localhost", "127.0.0.1", "::1", "desk.example"});
  std::ofstream(dir.path / "c.der", std::ios::binary)
      .write(reinterpret_cast<const char*>(id.chain[0].data()), static_cast<std::streamsize>(id.chain[0].size()));
  const std::string text = run_command("openssl x509 -inform DER -noout -text -in " + (dir.path / "c.der").string());
  EXPECT_NE(text.find("DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1, DNS:desk.example"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("prime256v1"), std::string::npos) << text;
  EXPECT_NE(text.find("ecdsa-with-SHA256"), std::string::npos) << text;
  const std::string dates =
      run_command("openssl x509 -inform DER -noout -startdate -enddate -in " + (dir.path / "c.der").string());
  EXPECT_FALSE(dates.empty());
  // Exactly 14 days apart.
  const std::string check =
      run_command("openssl x509 -inform DER -noout -checkend 1209500 -in " + (dir.path / "c.der").string() +
                  " >/dev/null && echo lives; openssl x509 "
                  "-inform DER -noout -checkend 1209700 -in " +
                  (dir.path / "c.der").string() + " >/dev/null || echo ends");
  EXPECT_EQ(check, "lives\nends\n");
  const std::string digest = run_command("openssl dgst -sha256 -r " + (dir.path / "c.der").string());
  const auto hash = wt_cert_hash(id);
  std::string hex;
  for (uint8_t b : hash) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", b);
    hex += h;
  }
  EXPECT_EQ(digest.substr(0, 64), hex);
}

TEST(WtCert, PairCheck) {
  const Identity a = make();
  const Identity b = make();
  EXPECT_TRUE(cert_key_pair_check(a).ok());
  Identity mixed{a.chain, b.key};
  auto r = cert_key_pair_check(mixed);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("the certificate and key don't match: ", 0), 0u) << r.message();
  Identity garbage{a.chain, {1, 2, 3}};
  r = cert_key_pair_check(garbage);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("the private key: ", 0), 0u) << r.message();
  r = cert_key_pair_check(Identity{{}, a.key});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "no certificate");
}

TEST(WtCert, PemFilesHaveTheLayoutAndReadBack) {
  TempDir dir;
  const Identity id = make();
  ASSERT_TRUE(pem_private_key(id, dir.path / "certs" / "a.crt", dir.path / "certs" / "a.key").ok());
  const std::string crt = slurp(dir.path / "certs" / "a.crt");
  const std::string key = slurp(dir.path / "certs" / "a.key");
  EXPECT_EQ(crt.rfind("-----BEGIN CERTIFICATE-----\r\n", 0), 0u);
  EXPECT_EQ(key.rfind("-----BEGIN PRIVATE KEY-----\r\n", 0), 0u);
  EXPECT_EQ(crt.substr(crt.size() - 27), "-----END CERTIFICATE-----\r\n");
  // Every line ends in CR LF and holds at most 64 characters.
  std::istringstream lines(crt);
  std::string line;
  while (std::getline(lines, line)) {
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\r');
    EXPECT_LE(line.size(), 65u);
  }
  EXPECT_EQ(fs::status(dir.path / "certs" / "a.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Another TLS stack reads them.
  EXPECT_NE(run_command("openssl pkey -noout -text -in " + (dir.path / "certs" / "a.key").string()).find("P-256"),
            std::string::npos);
  auto back = identity_load(dir.path / "certs" / "a.crt", dir.path / "certs" / "a.key");
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(back->chain, id.chain);
  EXPECT_EQ(back->key, id.key);
}

TEST(WtCert, FreshnessRule) {
  const FileTime now = filetime_now();
  struct Case {
    const char* what;
    FileTime made;
    bool fresh;
  } cases[] = {
      {"just made", now, true},
      {"one tick under 10 days", now - kCertRenewAge + 1, true},
      {"exactly 10 days", now - kCertRenewAge, false},
      {"older", now - kCertRenewAge - 10'000'000, false},
      {"60 s ahead", now + kCertFutureSlack, true},
      {"60 s and a tick ahead", now + kCertFutureSlack + 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(wt_cert_fresh(c.made, now), c.fresh) << c.what;
}

void set_mtime(const fs::path& p, FileTime t) {
  fs::last_write_time(p, std::chrono::file_clock::from_sys(filetime_to(t)));
}

TEST(WtCert, LoadOrCreateReusesOnlyFreshSoundPairs) {
  TempDir dir;
  const fs::path crt = dir.path / "certs" / "self-signed.crt";
  const fs::path key = dir.path / "certs" / "self-signed.key";
  auto first = wt_cert_load_or_create(dir.path, std::nullopt);
  ASSERT_TRUE(first.ok()) << first.message();
  ASSERT_TRUE(fs::exists(crt) && fs::exists(key));
  const auto hash = wt_cert_hash(first->identity);
  const FileTime now = filetime_now();

  struct Case {
    const char* what;
    int64_t mtime_offset_s;  // relative to now
    bool reused;
  } cases[] = {
      {"9 days 23 hours old", -(10 * 86400 - 3600), true},
      {"exactly 10 days old", -10 * 86400, false},
      {"60 s in the future", 60, true},
      {"61 s in the future", 61, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(pem_private_key(first->identity, crt, key).ok());
    const FileTime m = static_cast<FileTime>(static_cast<int64_t>(now) + c.mtime_offset_s * 10'000'000);
    set_mtime(crt, m);
    auto got = wt_cert_load_or_create(dir.path, std::nullopt, now);
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(wt_cert_hash(got->identity) == hash, c.reused) << c.what;
    if (c.reused) {
      // The make time of a loaded pair is the file's, at the file system's resolution.
      EXPECT_NEAR(static_cast<double>(got->made), static_cast<double>(m), 10.0) << c.what;
    } else {
      EXPECT_EQ(got->made, now) << c.what;
      auto on_disk = identity_load(crt, key);
      ASSERT_TRUE(on_disk.ok());
      EXPECT_EQ(on_disk->chain, got->identity.chain) << c.what;
    }
  }
}

TEST(WtCert, DamagedOrMismatchedKeyMakesANewPair) {
  TempDir dir;
  const fs::path crt = dir.path / "certs" / "self-signed.crt";
  const fs::path key = dir.path / "certs" / "self-signed.key";
  auto first = wt_cert_load_or_create(dir.path, std::string("desk.example"));
  ASSERT_TRUE(first.ok());
  const auto hash = wt_cert_hash(first->identity);
  for (int variant = 0; variant < 3; ++variant) {
    ASSERT_TRUE(pem_private_key(first->identity, crt, key).ok());
    if (variant == 0) fs::remove(key);
    if (variant == 1) std::ofstream(key) << "-----BEGIN PRIVATE KEY-----\r\nAAAA\r\n-----END PRIVATE KEY-----\r\n";
    if (variant == 2) {
      ASSERT_TRUE(pem_private_key(Identity{first->identity.chain, make().key}, crt, key).ok());
    }
    auto got = wt_cert_load_or_create(dir.path, std::string("desk.example"));
    ASSERT_TRUE(got.ok());
    EXPECT_NE(wt_cert_hash(got->identity), hash) << variant;
    auto on_disk = identity_load(crt, key);
    ASSERT_TRUE(on_disk.ok()) << variant;
    EXPECT_TRUE(cert_key_pair_check(*on_disk).ok()) << variant;
    EXPECT_EQ(on_disk->chain, got->identity.chain) << variant;
  }
}

TEST(WtCert, UnwritableFolderStillGivesACertificate) {
  TempDir dir;
  std::ofstream(dir.path / "certs") << "a file where the folder should be";
  auto got = wt_cert_load_or_create(dir.path, std::nullopt);
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_TRUE(cert_key_pair_check(got->identity).ok());
}

// A runtime with a few threads for the endpoint tests.
class Runtime {
 public:
  Runtime() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io.run(); });
  }
  ~Runtime() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    work_.reset();
    io.stop();
    for (auto& t : threads_) t.join();
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    auto f = asio::co_spawn(io, std::move(task), asio::use_future);
    if (f.wait_for(seconds(20)) != std::future_status::ready) std::abort();
    return f.get();
  }
  asio::io_context io;

 private:
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io.get_executor()};
  std::vector<std::thread> threads_;
};

// Opens a session against 127.0.0.1 or ::1 accepting the given hash.
asio::awaitable<std::string> try_connect(asio::io_context& io, std::string host, uint16_t port,
                                         std::array<uint8_t, 32> hash) {
  ClientConfig c;
  c.host = host;
  c.port = port;
  c.cert_hashes = {std::vector<uint8_t>(hash.begin(), hash.end())};
  c.connect_timeout = std::chrono::milliseconds(3000);
  auto s = co_await connect(io, c);
  if (!s) co_return s.message();
  s->close(0, "");
  co_return "";
}

asio::awaitable<void> hold(Session s) { (void)co_await s.closed(); }

asio::awaitable<void> accept_all(Endpoint ep) {
  for (;;) {
    auto in = co_await ep.next();
    if (!in) co_return;
    auto s = co_await in->accept();
    if (s) asio::co_spawn(co_await asio::this_coro::executor, hold(*s), asio::detached);
  }
}

TEST(WtCert, RenewalSwitchesNewConnectionsOnce) {
  TempDir dir;
  Runtime rt;
  auto made = wt_cert_load_or_create(dir.path, std::nullopt);
  ASSERT_TRUE(made.ok());
  auto picked = udp_port_pick(rt.io, made->identity, std::vector<std::string>{"127.0.0.1"}, 0);
  ASSERT_TRUE(picked.ok()) << picked.message();
  const uint16_t port = picked->endpoints[0].port();
  asio::co_spawn(rt.io, accept_all(picked->endpoints[0]), asio::detached);

  auto state = std::make_shared<WtCertState>(rt.io, dir.path);
  state->endpoints = picked->endpoints;
  state->bind = std::vector<std::string>{"127.0.0.1"};
  state->port = port;
  state->hash = wt_cert_hash(made->identity);
  state->made = made->made;
  const auto old_hash = state->hash;

  // Not due: nothing changes.
  rt.run(wt_cert_renew_if_due(state));
  EXPECT_EQ(wt_cert_current_hash(*state), old_hash);

  // Eleven days on, two callers at once: one renewal.
  const FileTime later = filetime_now() + 11 * 86400 * FileTime{10'000'000};
  state->clock = [later] { return later; };
  rt.run([](std::shared_ptr<WtCertState> s) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto a = asio::co_spawn(ex, wt_cert_renew_if_due(s), asio::use_awaitable);
    co_await wt_cert_renew_if_due(s);
    co_await std::move(a);
  }(state));
  const auto new_hash = wt_cert_current_hash(*state);
  EXPECT_NE(new_hash, old_hash);
  EXPECT_EQ(state->made, later);
  auto on_disk = identity_load(dir.path / "certs" / "self-signed.crt", dir.path / "certs" / "self-signed.key");
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(wt_cert_hash(*on_disk), new_hash);

  // New connections see the new certificate.
  EXPECT_EQ(rt.run(try_connect(rt.io, "127.0.0.1", port, new_hash)), "");
  EXPECT_NE(rt.run(try_connect(rt.io, "127.0.0.1", port, old_hash)), "");
  picked->endpoints[0].close();
}

// The parsed system trust store is shared by the client connections that
// live at once, and goes with the last of them.
TEST(TlsClientTrust, OneCopyWhileHeldAFreshOneAfter) {
  auto first = TlsCredentials::for_client();
  ASSERT_TRUE(first);
  auto second = TlsCredentials::for_client();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());
  const std::weak_ptr<TlsCredentials> held = *first;
  first->reset();
  second->reset();
  EXPECT_TRUE(held.expired());
  auto again = TlsCredentials::for_client();
  ASSERT_TRUE(again);
  EXPECT_NE(*again, nullptr);
}

TEST(UdpPortPick, MovesPastABusyPort) {
  Runtime rt;
  const Identity id = make();
  // Hold a port with a plain socket.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t busy = ntohs(a.sin_port);
  auto picked = udp_port_pick(rt.io, id, std::vector<std::string>{"127.0.0.1"}, busy);
  ::close(fd);
  ASSERT_TRUE(picked.ok()) << picked.message();
  EXPECT_GT(picked->port, busy);
  EXPECT_LE(picked->port, busy + 19);
  for (auto& e : picked->endpoints) e.close();
}

TEST(UdpPortPick, AllBusyNamesTheRange) {
  Runtime rt;
  const Identity id = make();
  // Find 20 consecutive free ports and hold them.
  std::vector<int> fds;
  uint16_t base = 0;
  for (uint16_t start = 40000; start < 60000 && fds.size() < 20; start += 20) {
    for (int fd : fds) ::close(fd);
    fds.clear();
    base = start;
    for (uint16_t p = start; p < start + 20; ++p) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(p);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        break;
      }
      fds.push_back(fd);
    }
  }
  ASSERT_EQ(fds.size(), 20u);
  auto picked = udp_port_pick(rt.io, id, std::vector<std::string>{"127.0.0.1"}, base);
  for (int fd : fds) ::close(fd);
  ASSERT_FALSE(picked.ok());
  EXPECT_EQ(picked.message(), "UDP ports " + std::to_string(base) + "\u2013" + std::to_string(base + 19) +
                                  " are all in use (Address already in use); free one or pass --wt-port");
}

TEST(UdpPortPick, ForeignAddressFailsAtOnceAndRangeStopsAt65535) {
  Runtime rt;
  const Identity id = make();
  auto picked = udp_port_pick(rt.io, id, std::vector<std::string>{"192.0.2.1"}, 4433);
  ASSERT_FALSE(picked.ok());
  EXPECT_EQ(picked.message().rfind("can't listen on udp/4433 (", 0), 0u) << picked.message();
  EXPECT_NE(picked.message().find("). Check --bind or `quelt config bind`."), std::string::npos);

  auto high = udp_port_pick(rt.io, id, std::vector<std::string>{"127.0.0.1"}, 65530);
  ASSERT_TRUE(high.ok()) << high.message();
  EXPECT_GE(high->port, 65530);
  for (auto& e : high->endpoints) e.close();
}

TEST(UdpPortPick, DualStackAndSeparateFamiliesShareAPort) {
  Runtime rt;
  const Identity id = make();
  const auto hash = wt_cert_hash(id);
  // No list: one [::] endpoint that takes IPv4 and IPv6.
  auto any = udp_port_pick(rt.io, id, std::nullopt, 0);
  ASSERT_TRUE(any.ok()) << any.message();
  ASSERT_EQ(any->endpoints.size(), 1u);
  asio::co_spawn(rt.io, accept_all(any->endpoints[0]), asio::detached);
  EXPECT_EQ(rt.run(try_connect(rt.io, "127.0.0.1", any->port, hash)), "");
  EXPECT_EQ(rt.run(try_connect(rt.io, "::1", any->port, hash)), "");
  any->endpoints[0].close();

  // 0.0.0.0 and :: together: two endpoints on one port, IPv6 one IPv6-only.
  auto both = udp_port_pick(rt.io, id, std::vector<std::string>{"0.0.0.0", "::"}, 0);
  ASSERT_TRUE(both.ok()) << both.message();
  ASSERT_EQ(both->endpoints.size(), 2u);
  EXPECT_EQ(both->endpoints[0].port(), both->endpoints[1].port());
  for (auto& e : both->endpoints) e.close();
}

TEST(WtEndpointStart, SelfSignedGetsStateAndGivenPairMustMatch) {
  TempDir dir;
  Runtime rt;
  WtStartOptions opts;
  opts.config_dir = dir.path;
  opts.bind = std::vector<std::string>{"127.0.0.1"};
  opts.wt_port = 0;
  opts.wt_host = "desk.example";
  auto started = wt_endpoint_start(rt.io, opts);
  ASSERT_TRUE(started.ok()) << started.message();
  ASSERT_TRUE(started->cert_state);
  ASSERT_EQ(started->picked.endpoints.size(), 1u);
  EXPECT_EQ(started->cert_state->port, started->picked.port);
  auto on_disk = identity_load(dir.path / "certs" / "self-signed.crt", dir.path / "certs" / "self-signed.key");
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(wt_cert_current_hash(*started->cert_state), wt_cert_hash(*on_disk));
  for (auto& e : started->picked.endpoints) e.close();

  // A given pair is used as it is: no state; a mismatched one names both files.
  const Identity a = make(), b = make();
  ASSERT_TRUE(pem_private_key(a, dir.path / "own.crt", dir.path / "own.key").ok());
  opts.cert_files = std::make_pair(dir.path / "own.crt", dir.path / "own.key");
  auto given = wt_endpoint_start(rt.io, opts);
  ASSERT_TRUE(given.ok()) << given.message();
  EXPECT_FALSE(given->cert_state);
  for (auto& e : given->picked.endpoints) e.close();
  ASSERT_TRUE(pem_private_key(Identity{a.chain, b.key}, dir.path / "own.crt", dir.path / "own.key").ok());
  auto mismatched = wt_endpoint_start(rt.io, opts);
  ASSERT_FALSE(mismatched.ok());
  EXPECT_EQ(mismatched.message().rfind((dir.path / "own.crt").string() + " and " + (dir.path / "own.key").string() +
                                           ": the certificate and key don't match",
                                       0),
            0u)
      << mismatched.message();
}

TEST(WtAcceptLoop, EverySessionOfEveryEndpointIsHandedOn) {
  Runtime rt;
  const Identity id = make();
  auto picked = udp_port_pick(rt.io, id, std::vector<std::string>{"127.0.0.1", "::1"}, 0);
  ASSERT_TRUE(picked.ok()) << picked.message();
  auto paths = std::make_shared<std::vector<std::string>>();
  auto mu = std::make_shared<std::mutex>();
  asio::co_spawn(rt.io,
                 wt_accept_loop(picked->endpoints,
                                [&rt, paths, mu](IncomingSession in) {
                                  {
                                    std::lock_guard lock(*mu);
                                    paths->push_back(in.request().path);
                                  }
                                  asio::co_spawn(
                                      rt.io,
                                      [](IncomingSession in) -> asio::awaitable<void> {
                                        auto s = co_await in.accept();
                                        if (s) (void)co_await s->closed();
                                      }(in),
                                      asio::detached);
                                }),
                 asio::detached);
  const auto hash = wt_cert_hash(id);
  EXPECT_EQ(rt.run(try_connect(rt.io, "127.0.0.1", picked->port, hash)), "");
  EXPECT_EQ(rt.run(try_connect(rt.io, "::1", picked->port, hash)), "");
  std::lock_guard lock(*mu);
  EXPECT_EQ(paths->size(), 2u);
  for (auto& e : picked->endpoints) e.close();
}

TEST(Pem, ChainIsWholeBlocksBackToBack) {
  const std::vector<uint8_t> one(100, 0xAB), two = {1, 2, 3};
  const std::string chain = pem_write_certificates({one, two});
  const std::string first = pem_encode("CERTIFICATE", one);
  ASSERT_EQ(chain.substr(0, first.size()), first);
  EXPECT_EQ(chain.substr(first.size()), "-----BEGIN CERTIFICATE-----\r\nAQID\r\n-----END CERTIFICATE-----\r\n")
      << "the second block starts right after the first one's CR LF";
  // 100 bytes are 136 base64 characters: lines of 64, 64 and 8, each ended by CR LF.
  std::vector<size_t> lengths;
  for (size_t at = 0, end; (end = first.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lengths.push_back(end - at);
  }
  EXPECT_EQ(lengths, (std::vector<size_t>{27, 64, 64, 8, 25}));
  EXPECT_TRUE(first.ends_with("\r\n"));
  EXPECT_EQ(pem_decode(chain, "CERTIFICATE"), (std::vector<std::vector<uint8_t>>{one, two}));
  EXPECT_EQ(pem_write_certificates({}), "");
}

}  // namespace
}  // namespace quelt::wt
