#include "viewer/identity.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "testing/free_port.h"

namespace quelt::viewer {
namespace {

ComputerConfig config(std::string base, bool pinned, std::optional<std::string> key) {
  ComputerConfig c;
  c.base = std::move(base);
  c.pinned = pinned;
  if (key) c.identity = ComputerIdentity{"abcdefgh", "Desk", "linux", *key, std::nullopt, std::nullopt};
  return c;
}

TEST(IdentityCheck, WhoMatchesASavedComputer) {
  Computer saved;
  saved.key = "KEY1";
  struct Case {
    ComputerConfig c;
    bool match;
  };
  const Case cases[] = {
      {config("https://desk.home.arpa:8443", false, "OTHER"), true},
      {config("https://desk.home.arpa:8443", false, std::nullopt), true},
      {config("HTTPS://desk.home.arpa", false, std::nullopt), false},
      {config("https://desk", true, "KEY1"), true},
      {config("https://desk", true, "KEY2"), false},
      {config("http://10.0.0.5:8080", true, std::nullopt), false},
      {config("http://10.0.0.5:8080", false, "KEY1"), false},
      {config("http://10.0.0.5:8080", true, "KEY1"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(identity_matches_saved(saved, c.c), c.match) << c.c.base;
}

TEST(IdentityCheck, HostNamesToRemember) {
  EXPECT_EQ(computer_host_names("Desk.Home.ARPA.", "desk.home.arpa"),
            (std::vector<std::string>{"desk.home.arpa", "desk"}));
  for (const char* left_out : {"192.168.1.5", "MyPC.local", "LOCALHOST", ".", "[::1]", "fe80::1"}) {
    EXPECT_TRUE(computer_host_names(std::string(left_out), std::nullopt).empty()) << left_out;
  }
  EXPECT_EQ(computer_host_names(std::nullopt, "office"), (std::vector<std::string>{"office"}));
  EXPECT_TRUE(computer_host_names(std::nullopt, std::nullopt).empty());
}

TEST(IdentityCheck, NothingToTryGivesNothingAtOnce) {
  Computer c;
  c.url = "desk";
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(find_machine_address(c));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(100));
}

TEST(MachineUrl, Candidates) {
  struct Case {
    const char* in;
    std::vector<std::string> candidates;
    const char* host;
  };
  const Case cases[] = {
      {"pc.local", {"https://pc.local", "https://pc.local:8080"}, "pc.local"},
      {"https://[fe80::1]:9443/x/", {"https://[fe80::1]:9443/x"}, "fe80::1"},
      {"http://fe80::1/", {"http://fe80::1"}, "fe80::1"},
      {"http://10.0.0.5:8080", {"http://10.0.0.5:8080"}, "10.0.0.5"},
  };
  for (const auto& c : cases) {
    auto u = machine_url_parse(c.in);
    EXPECT_EQ(u.candidates, c.candidates) << c.in;
    EXPECT_EQ(u.host, c.host) << c.in;
  }
}

TEST(MachineUrl, NoAddressToTry) {
  auto r = machine_config_fetch({}, std::nullopt, std::chrono::seconds(1), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "no address to try");
}

// A refusal names the address once, never the file's own URL after it.
TEST(MachineUrl, ARefusalNamesTheAddressOnce) {
  const std::string base = "http://127.0.0.1:" + std::to_string(testing::free_port(SOCK_STREAM));
  auto r = machine_config_fetch({base}, std::nullopt, std::chrono::seconds(5), false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.message().starts_with(base + ": ")) << r.message();
  EXPECT_EQ(r.message().find("/config.json"), std::string::npos) << r.message();
}

}  // namespace
}  // namespace quelt::viewer
