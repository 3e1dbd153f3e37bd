// Wake-on-LAN: address texts, the magic packet, peers.json, and packets sent
// to loopback ports instead of the broadcast address.
#include "platform/wol.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "testing/free_port.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A UDP socket on a loopback port of its own.
struct Receiver {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  uint16_t port = 0;
  Receiver() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    testing::sys_ok(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), "bind");
    socklen_t len = sizeof a;
    testing::sys_ok(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), "getsockname");
    port = ntohs(a.sin_port);
  }
  ~Receiver() { ::close(fd); }
  // The datagrams that arrive within a moment.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 500) > 0) {
      char buf[2048];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0) break;
      out.emplace_back(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

std::string packet_for(const MacAddress& mac) {
  auto p = wol_magic_packet(mac);
  return std::string(p.begin(), p.end());
}

TEST(Wol, MacTexts) {
  const struct {
    const char* text;
    std::optional<std::string> parsed;
  } cases[] = {
      {"aa:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee:ff"},
      {"AA-BB-CC-DD-EE-FF", "aa:bb:cc:dd:ee:ff"},
      {"  01:02-03:04-05:06\n", "01:02:03:04:05:06"},
      {"0ab:1:2:3:4:+5", "ab:01:02:03:04:05"},
      {"000ff:0:0:0:0:1", "ff:00:00:00:00:01"},
      {"00:00:00:00:00:00", std::nullopt},
      {"aa:bb:cc:dd:ee", std::nullopt},
      {"aa:bb:cc:dd:ee:ff:00", std::nullopt},
      {"aa::cc:dd:ee:ff", std::nullopt},
      {"aa:+:cc:dd:ee:ff", std::nullopt},
      {"100:bb:cc:dd:ee:ff", std::nullopt},
      {"-1:bb:cc:dd:ee:ff", std::nullopt},
      {"aa:bb:cc:dd:ee:fg", std::nullopt},
      {"aa bb cc dd ee ff", std::nullopt},
      {"laptop", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto mac = mac_parse(c.text);
    EXPECT_EQ(mac.has_value(), c.parsed.has_value()) << c.text;
    if (mac && c.parsed) {
      EXPECT_EQ(mac_to_text(*mac), *c.parsed) << c.text;
    }
  }
}

TEST(Wol, MagicPacket) {
  MacAddress mac{0x01, 0x23, 0x45, 0x67, 0x89, 0xab};
  auto p = wol_magic_packet(mac);
  ASSERT_EQ(p.size(), 102u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(p[i], 0xFF);
  for (size_t r = 0; r < 16; ++r) {
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(p[6 + r * 6 + i], mac[i]) << r << " " << i;
  }
}

TEST(Wol, SendsOnePacketPerPort) {
  Receiver a, b;
  MacAddress mac{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  ASSERT_TRUE(wol_send_magic(mac, {"127.0.0.1", {a.port, b.port}}).ok());
  EXPECT_EQ(a.take(), std::vector<std::string>{packet_for(mac)});
  EXPECT_EQ(b.take(), std::vector<std::string>{packet_for(mac)});
  auto bad = wol_send_magic(mac, {"not an address", {9}});
  ASSERT_FALSE(bad.ok());
  // Every send refused (port 0 can't be sent to).
  auto refused = wol_send_magic(mac, {"127.0.0.1", {0}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message().rfind("send the wake-up packet: ", 0), 0u) << refused.message();
}

TEST(Wol, PeersFile) {
  testing::TempDir dir;
  auto file = dir / "peers.json";
  EXPECT_TRUE(wol_peers_load(file).empty());
  wol_peers_save(file, "laptop.example-net.", {"AA:BB:CC:DD:EE:01", "aa:bb:cc:dd:ee:02"});
  wol_peers_save(file, "desk", {});  // nothing to keep
  auto peers = wol_peers_load(file);
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers["laptop.example-net."], (std::vector<std::string>{"AA:BB:CC:DD:EE:01", "aa:bb:cc:dd:ee:02"}));
  EXPECT_EQ(read_text(file),
            "{\n  \"laptop.example-net.\": [\n    \"AA:BB:CC:DD:EE:01\",\n    \"aa:bb:cc:dd:ee:02\"\n  ]\n}");
  wol_peers_save(file, "desk", {"02:00:00:00:00:09"});
  EXPECT_EQ(wol_peers_load(file).size(), 2u);
  // Anything but an object of string lists reads as empty.
  for (const char* broken : {"[]", "{\"a\":\"aa:bb:cc:dd:ee:ff\"}", "{\"a\":[1]}", "{\"a\":[]} x", "not json"}) {
    std::ofstream(file) << broken;
    EXPECT_TRUE(wol_peers_load(file).empty()) << broken;
  }
  std::ofstream(file) << "{\"a\":[\"aa:bb:cc:dd:ee:ff\"]}\n\t ";
  EXPECT_EQ(wol_peers_load(file).size(), 1u);
  // A broken file is kept aside by the next save, which then starts afresh.
  std::ofstream(file) << "{";
  wol_peers_save(file, "new", {"02:00:00:00:00:0a"});
  EXPECT_EQ(wol_peers_load(file).size(), 1u);
  EXPECT_EQ(read_text(dir / "peers.json.bad"), "{");
}

TEST(Wol, ADamagedPeersFileIsNamedAndKeptAsideAndAnUnreadableOneLeftAlone) {
  testing::TempDir dir;
  auto file = dir / "peers.json";
  const std::string damaged = "{\"desk\": [\"02:00:00:00:00:09\"], \"laptop\": [";
  std::ofstream(file) << damaged;
  EXPECT_EQ(wol_peers_read_stored(file).file.state, StoreFile::State::kInvalid);
  auto unknown = wol_wake_with("desk", file, [](const MacAddress&) -> Result<void> { return {}; });
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.message().find("no MAC address known for desk; pass one like aa:bb:cc:dd:ee:ff (" + file.string() +
                                   " couldn't be used ("),
            std::string::npos)
      << unknown.message();
  {
    testing::LogCapture log;
    wol_peers_save(file, "new", {"02:00:00:00:00:0a"});
    EXPECT_NE(log.text().find("warning wake: " + file.string() + " couldn't be used ("), std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("); kept it as " + file.string() + ".bad"), std::string::npos) << log.text();
  }
  EXPECT_EQ(read_text(dir / "peers.json.bad"), damaged);
  EXPECT_EQ(wol_peers_load(file).size(), 1u);

  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  wol_peers_save(file, "other", {"02:00:00:00:00:0b"});
  EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST(Wol, WakeByAddressOrName) {
  testing::TempDir dir;
  auto file = dir / "peers.json";
  wol_peers_save(file, "Laptop.Example-Net..", {"AA-BB-CC-DD-EE-01", "garbage", "aa:bb:cc:dd:ee:02"});
  Receiver r;
  WolDestination to{"127.0.0.1", {r.port}};

  auto direct = wol_wake(" aa-bb-cc-dd-ee-03 ", file, to);
  ASSERT_TRUE(direct.ok()) << direct.message();
  EXPECT_EQ(*direct, "aa:bb:cc:dd:ee:03");
  EXPECT_EQ(r.take(), std::vector<std::string>{packet_for({0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x03})});

  for (const char* name : {"laptop", "LAPTOP.", "laptop.example-net", "laptop.example-net."}) {
    auto woke = wol_wake(name, file, to);
    ASSERT_TRUE(woke.ok()) << name << ": " << woke.message();
    EXPECT_EQ(*woke, "AA-BB-CC-DD-EE-01, garbage, aa:bb:cc:dd:ee:02");
    EXPECT_EQ(r.take(), (std::vector<std::string>{packet_for({0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x01}),
                                                  packet_for({0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x02})}))
        << name;
  }
  for (const char* unknown : {"lap", "example-net", " laptop", "desk"}) {
    auto none = wol_wake(unknown, file, to);
    ASSERT_FALSE(none.ok()) << unknown;
    EXPECT_EQ(none.message(), std::string("no MAC address known for ") + unknown + "; pass one like aa:bb:cc:dd:ee:ff");
  }
  EXPECT_TRUE(r.take().empty());
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

TEST(Wol, ANameWithoutAUsableAddressIsAnError) {
  testing::TempDir dir;
  auto file = dir / "peers.json";
  std::ofstream(file) << R"({"desk": [], "nas": ["garbage", "00:00:00:00:00:00"]})";
  int sent = 0;
  auto count = [&](const MacAddress&) -> Result<void> {
    ++sent;
    return {};
  };
  for (const char* name : {"desk", "nas"}) {
    auto woke = wol_wake_with(name, file, count);
    ASSERT_FALSE(woke.ok()) << name;
    EXPECT_EQ(woke.message(),
              std::string("no usable MAC address known for ") + name + "; pass one like aa:bb:cc:dd:ee:ff");
  }
  EXPECT_EQ(sent, 0);
}

TEST(Wol, ProcessesSavingAtOnceKeepEachOthersNames) {
  testing::TempDir dir;
  auto file = dir / "peers.json";
  constexpr int kEach = 40;
  std::vector<pid_t> children;
  for (const char* who : {"a", "b"}) {
    children.push_back(testing::run_child([&] {
      for (int i = 0; i < kEach; ++i) wol_peers_save(file, who + std::to_string(i), {"aa:bb:cc:dd:ee:01"});
      return 0;
    }));
  }
  for (pid_t c : children) EXPECT_EQ(testing::wait_child(c), 0);
  EXPECT_EQ(wol_peers_load(file).size(), 2u * kEach);
}

TEST(Wol, LocalAddressesComeFromAdaptersWithADevice) {
  testing::TempDir dir;
  auto adapter = [&](const std::string& name, const std::string& address, bool device) {
    std::filesystem::create_directories(dir / name);
    std::ofstream(dir / name / "address") << address << "\n";
    if (device) std::filesystem::create_directories(dir / name / "device");
  };
  adapter("lo", "00:00:00:00:00:00", false);
  adapter("wlp2s0", "AA:BB:CC:DD:EE:02", true);
  adapter("enp1s0", "aa:bb:cc:dd:ee:01", true);
  adapter("docker0", "02:42:ac:11:00:01", false);
  adapter("veth1", "aa:bb:cc:dd:ee:09", false);
  adapter("usb0", "00:00:00:00:00:00", true);
  adapter("eth1", "aa:bb:cc:dd:ee:01", true);  // a second port with the same address
  EXPECT_EQ(local_macs_read(dir.path()), (std::vector<std::string>{"aa:bb:cc:dd:ee:01", "aa:bb:cc:dd:ee:02"}));
}

TEST(Wol, TheAddressCacheReadsOnceAndRefreshesAfterFiveMinutesOffTheCaller) {
  std::chrono::steady_clock::time_point now{};
  std::atomic<int> reads{0};
  std::vector<std::string> next = {"aa:bb:cc:dd:ee:01"};
  std::mutex next_mu;
  MacCache cache(
      [&] {
        ++reads;
        std::lock_guard lock(next_mu);
        return next;
      },
      [&] { return now; });
  EXPECT_EQ(cache.get(), next);
  EXPECT_EQ(reads, 1);
  {
    std::lock_guard lock(next_mu);
    next = {"aa:bb:cc:dd:ee:02"};
  }
  now += std::chrono::seconds(300);
  EXPECT_EQ(cache.get(), std::vector<std::string>{"aa:bb:cc:dd:ee:01"});
  cache.settle();
  EXPECT_EQ(reads, 1);  // 300 s is not older than 300 s
  now += std::chrono::seconds(1);
  // The stale list answers at once; the new one comes from another thread.
  EXPECT_EQ(cache.get(), std::vector<std::string>{"aa:bb:cc:dd:ee:01"});
  cache.settle();
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(cache.get(), std::vector<std::string>{"aa:bb:cc:dd:ee:02"});
}

// Probes of one machines build record at once; none may lose another's entry.
TEST(Wol, ConcurrentSavesKeepEveryEntry) {
  testing::TempDir dir;
  auto file = dir / "peers.json";
  std::vector<std::thread> writers;
  for (int i = 0; i < 24; ++i) {
    writers.emplace_back([file, i] {
      char mac[32];
      std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02x", i);
      wol_peers_save(file, "peer" + std::to_string(i), {mac});
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(wol_peers_load(file).size(), 24u);
}

}  // namespace
}  // namespace quelt
