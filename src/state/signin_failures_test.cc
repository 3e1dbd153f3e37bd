#include "state/signin_failures.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/log_capture.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

TEST(SigninFailures, CountsInAWindowFixedFromTheFirstThenANewWindowStarts) {
  SigninFailures f;
  const auto t0 = SigninFailures::Clock::now();
  for (int i = 0; i < 9; ++i) f.note("a", t0 + std::chrono::seconds(i));
  EXPECT_EQ(f.count("a", t0 + 10s), 9u);
  EXPECT_EQ(f.note("a", t0 + 20s), 10u);
  EXPECT_EQ(f.count("b", t0 + 20s), 0u);
  // The window is fixed from the first failure, not from the last.
  EXPECT_EQ(f.count("a", t0 + 60s), 0u);
  EXPECT_EQ(f.size(), 0u);
  EXPECT_EQ(f.note("a", t0 + 61s), 1u);
  // A first failure in the future is not expired.
  for (int i = 0; i < 3; ++i) f.note("c", t0 + 1000s);
  EXPECT_EQ(f.count("c", t0 + 70s), 3u);
}

TEST(GuessScopes, AnAddressItsBlockAndTheHost) {
  const struct {
    const char* addr;
    std::vector<std::string> keys;
  } cases[] = {
      {"198.51.100.7", {"viewers 198.51.100.7", "viewers host"}},
      {"::ffff:198.51.100.7", {"viewers 198.51.100.7", "viewers host"}},
      {"127.0.0.1", {"viewers 127.0.0.1", "viewers block this computer", "viewers host"}},
      {"127.3.4.5", {"viewers 127.3.4.5", "viewers block this computer", "viewers host"}},
      {"::1", {"viewers ::1", "viewers block this computer", "viewers host"}},
      {"2001:db8:1:2:aa::9", {"viewers 2001:db8:1:2:aa::9", "viewers block 2001:db8:1:2::/64", "viewers host"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> keys;
    for (const auto& s : guess_scopes("", c.addr)) keys.push_back(s.key);
    EXPECT_EQ(keys, c.keys) << c.addr;
  }
  const auto page = guess_scopes("admin", "127.0.0.1", "http://127.0.0.1:9000");
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[0].key, "admin 127.0.0.1 http://127.0.0.1:9000");
  EXPECT_EQ(page[0].limit, kGuessesPerAddress);
  EXPECT_EQ(page[1].limit, kGuessesPerBlock);
  EXPECT_EQ(page[2].key, "admin host");
  EXPECT_EQ(page[2].limit, kGuessesPerHost);
}

TEST(WrongTokenLog, OneLineForEachMinuteThatHadAny) {
  WrongTokenLog log;
  const auto t0 = WrongTokenLog::Clock::now();
  EXPECT_FALSE(log.next_due());
  for (int i = 0; i < 20; ++i) log.note("::ffff:192.0.2.7", t0 + std::chrono::seconds(i));
  EXPECT_EQ(log.next_due(), t0 + 60s);
  EXPECT_TRUE(log.take_due(t0 + 59s).empty());
  EXPECT_EQ(log.take_due(t0 + 60s), std::vector<std::string>{"20 wrong tokens from 192.0.2.7 in the last minute"});
  EXPECT_FALSE(log.next_due());
  // Many addresses: still one line.
  for (int i = 0; i < 300; ++i) log.note("127.0.0." + std::to_string(i % 250 + 1), t0 + 61s);
  EXPECT_EQ(log.take_due(t0 + 121s), (std::vector<std::string>{"300 wrong tokens from 250 addresses in the last "
                                                               "minute (most from 127.0.0.1: 2)"}));
}

// A right secret always gets in, however many wrong ones came; wrong ones
// past a limit of their scope are throttled, for that way in alone; the
// minute's tokens come as one line, whichever way they came.
TEST(SecretCheck, ARightSecretAlwaysGetsInAndWrongOnesAreThrottledPerScope) {
  testing::LogCapture capture;
  const std::string addr = "198.51.100.23";
  for (int i = 0; i < 10; ++i) EXPECT_EQ(secret_check(addr, false), SecretCheck::kWrong) << i;
  EXPECT_TRUE(signin_failures_throttled(addr));
  EXPECT_EQ(secret_check(addr, false), SecretCheck::kThrottled);
  EXPECT_EQ(secret_check("::ffff:" + addr, true), SecretCheck::kRight);
  EXPECT_EQ(secret_check("198.51.100.24", false), SecretCheck::kWrong);
  // A web route counts apart.
  EXPECT_EQ(secret_check(addr, false, "fwd"), SecretCheck::kWrong);
  EXPECT_FALSE(signin_failures_throttled(addr, {}, "fwd"));
  // Spread over this computer's loopback addresses, guesses count as one block.
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(secret_check("127.0.0." + std::to_string(i + 1), false, "bearer"), SecretCheck::kWrong) << i;
  }
  EXPECT_EQ(secret_check("127.0.0.200", false, "bearer"), SecretCheck::kThrottled);
  EXPECT_EQ(secret_check("127.0.0.1", true, "bearer"), SecretCheck::kRight);
  // And over the whole host.
  for (int i = 0; i < 100; ++i) (void)secret_check("203.0.113." + std::to_string(i + 1), false, "scim");
  EXPECT_EQ(secret_check("192.0.2.1", false, "scim"), SecretCheck::kThrottled);
  EXPECT_EQ(secret_check("192.0.2.1", true, "scim"), SecretCheck::kRight);
  EXPECT_EQ(capture.text().find("wrong tokens"), std::string::npos);

  signin_failures_advance_for_testing(61s);
  wrong_token_log_flush();
  // The log's own thread may have taken the line first and be writing it.
  for (int i = 0; i < 1000 && capture.text().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(capture.text().find("warning 145 wrong tokens from 134 addresses in the last minute (most from "
                                "198.51.100.23: 12)"),
            std::string::npos)
      << capture.text();
  EXPECT_FALSE(signin_failures_throttled(addr));
}

}  // namespace
}  // namespace quelt
