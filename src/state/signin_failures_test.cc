#include "state/signin_failures.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/log_capture.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

TEST(SigninFailures, TenInTheWindowBlockUntilItEndsThenANewWindowStarts) {
  SigninFailures f;
  const auto t0 = SigninFailures::Clock::now();
  for (int i = 0; i < 9; ++i) f.note("192.0.2.7", t0 + std::chrono::seconds(i));
  EXPECT_FALSE(f.blocked("192.0.2.7", t0 + 10s));
  f.note("::ffff:192.0.2.7", t0 + 20s);  // the same address, mapped
  EXPECT_TRUE(f.blocked("192.0.2.7", t0 + 20s));
  EXPECT_TRUE(f.blocked("::ffff:192.0.2.7", t0 + 599s));
  EXPECT_FALSE(f.blocked("192.0.2.8", t0 + 20s));
  // The window is fixed from the first failure, not from the last.
  EXPECT_FALSE(f.blocked("192.0.2.7", t0 + 600s));
  EXPECT_EQ(f.size(), 0u);
  f.note("192.0.2.7", t0 + 601s);
  for (int i = 0; i < 8; ++i) f.note("192.0.2.7", t0 + 602s);
  EXPECT_FALSE(f.blocked("192.0.2.7", t0 + 603s));  // nine in the new window
}

TEST(SigninFailures, AFirstFailureInTheFutureIsNotExpired) {
  SigninFailures f;
  const auto t0 = SigninFailures::Clock::now();
  for (int i = 0; i < 10; ++i) f.note("2001:db8::1", t0 + 1000s);
  EXPECT_TRUE(f.blocked("2001:db8::1", t0));
}

TEST(WrongTokenLog, OneLinePerAddressForEachMinuteThatHadAny) {
  WrongTokenLog log;
  const auto t0 = WrongTokenLog::Clock::now();
  EXPECT_FALSE(log.next_due());
  for (int i = 0; i < 20; ++i) log.note("::ffff:192.0.2.7", t0 + std::chrono::seconds(i));
  log.note("2001:db8::1", t0 + 30s);
  EXPECT_EQ(log.next_due(), t0 + 60s);
  EXPECT_TRUE(log.take_due(t0 + 59s).empty());
  EXPECT_EQ(log.take_due(t0 + 60s), std::vector<std::string>{"20 wrong tokens from 192.0.2.7 in the last minute"});
  EXPECT_EQ(log.next_due(), t0 + 90s);
  // A token after the minute opens the next one.
  log.note("192.0.2.7", t0 + 61s);
  EXPECT_EQ(log.take_due(t0 + 121s), (std::vector<std::string>{"1 wrong tokens from 192.0.2.7 in the last minute",
                                                               "1 wrong tokens from 2001:db8::1 in the last minute"}));
  EXPECT_FALSE(log.next_due());
}

// Ten wrong secrets block the address for that way in alone, the right
// secret included, unless the way lifts the block on a right one; the
// minute's tokens come as one line, whichever way they came.
TEST(SecretCheck, WrongSecretsBlockLikeFailedSignInsAndLogOnce) {
  testing::LogCapture capture;
  const std::string addr = "198.51.100.23";
  for (int i = 0; i < 10; ++i) EXPECT_EQ(secret_check(addr, false), SecretCheck::kWrong) << i;
  EXPECT_TRUE(signin_failures_blocked(addr));
  EXPECT_EQ(secret_check("::ffff:" + addr, true), SecretCheck::kBlocked);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(secret_check(addr, false), SecretCheck::kBlocked);
  EXPECT_EQ(secret_check("198.51.100.24", true), SecretCheck::kRight);
  // A web route counts apart: the viewers' block doesn't reach it, nor its block the viewers.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(secret_check(addr, i % 2 == 0, "fwd"), i % 2 ? SecretCheck::kWrong : SecretCheck::kRight);
  const std::string other = "198.51.100.25";
  for (int i = 0; i < 10; ++i) EXPECT_EQ(secret_check(other, false, "admin"), SecretCheck::kWrong) << i;
  EXPECT_EQ(secret_check(other, true, "admin"), SecretCheck::kBlocked);
  EXPECT_EQ(secret_check(other, true, "fwd"), SecretCheck::kRight);
  EXPECT_EQ(secret_check(other, true), SecretCheck::kRight);
  EXPECT_EQ(secret_check(other, false, "admin", true), SecretCheck::kBlocked);  // only a right secret lifts it
  EXPECT_EQ(secret_check(other, true, "admin", true), SecretCheck::kRight);
  EXPECT_EQ(secret_check(other, true, "admin"), SecretCheck::kRight);
  EXPECT_EQ(capture.text().find("wrong tokens"), std::string::npos);

  signin_failures_advance_for_testing(61s);
  wrong_token_log_flush();
  // The log's own thread may have taken the line first and be writing it.
  for (int i = 0; i < 1000 && capture.text().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(capture.text(),
            "warning 25 wrong tokens from 198.51.100.23 in the last minute\n"
            "warning 11 wrong tokens from 198.51.100.25 in the last minute\n");
  signin_failures_advance_for_testing(540s);
  EXPECT_EQ(secret_check(addr, true), SecretCheck::kRight);
}

}  // namespace
}  // namespace quelt
