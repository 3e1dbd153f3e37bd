#include "base/log_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testing/log_capture.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;
using Clock = LogLimiter::Clock;

TEST(LogLimiter, FirstFewPerWindowThenOneCount) {
  LogLimiter limiter(3, 1s);
  const Clock::time_point t0{};
  const struct {
    std::chrono::milliseconds at;
    const char* kind;
    bool write;
    uint64_t left_out;
  } steps[] = {
      {0ms, "a", true, 0},    {10ms, "a", true, 0},   {20ms, "a", true, 0},
      {30ms, "a", false, 0},  {40ms, "a", false, 0},  {50ms, "b", true, 0},    // kinds count apart
      {999ms, "a", false, 0}, {1000ms, "a", true, 3}, {1001ms, "a", true, 0},  // a new window: the count, once
      {5000ms, "a", true, 0}, {5000ms, "b", true, 0},
  };
  for (const auto& s : steps) {
    auto d = limiter.admit(s.kind, t0 + s.at);
    EXPECT_EQ(d.write, s.write) << s.at.count() << " " << s.kind;
    EXPECT_EQ(d.left_out, s.left_out) << s.at.count() << " " << s.kind;
  }
}

TEST(LogLimiter, FloodWritesABoundedNumberOfLines) {
  testing::LogCapture capture;
  LogLimiter limiter(5, 1s);
  const Clock::time_point t0{};
  // 10,000 lines spread over 4 seconds, then one more a second later.
  for (int i = 0; i < 10000; ++i) limiter.warn("refused request", "refused GET /x", t0 + i * 400us);
  limiter.warn("refused request", "refused GET /last", t0 + 5s);
  std::string log = capture.text();
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("refused GET /x"), 20u) << log;  // 5 in each of the 4 windows
  EXPECT_EQ(count("refused GET /last"), 1u);
  EXPECT_EQ(count("more such lines left out"), 4u);
  // Every line is either written or counted.
  uint64_t counted = 0;
  for (size_t at = log.find("refused request: "); at != std::string::npos; at = log.find("refused request: ", at + 1)) {
    counted += std::stoull(log.substr(at + 17));
  }
  EXPECT_EQ(counted + 20, 10000u);
}

TEST(LogLimiter, AResetStartsEveryKindAfresh) {
  LogLimiter limiter(1, 1s);
  const Clock::time_point t0{};
  EXPECT_TRUE(limiter.admit("a", t0).write);
  EXPECT_FALSE(limiter.admit("a", t0 + 1ms).write);
  limiter.reset();
  const auto d = limiter.admit("a", t0 + 2ms);
  EXPECT_TRUE(d.write);
  EXPECT_EQ(d.left_out, 0u);
}

TEST(LogLimiter, InfoLinesKeepTheirLevelAndShareTheirKindsWindow) {
  testing::LogCapture capture;
  LogLimiter limiter(4, 1s);
  const Clock::time_point t0{};
  for (int i = 0; i < 3; ++i) limiter.info("session", "connected", t0 + i * 1ms);
  for (int i = 0; i < 3; ++i) limiter.warn("session", "refused", t0 + 10ms + i * 1ms);
  limiter.info("session", "later", t0 + 2s);
  EXPECT_EQ(capture.text(),
            "info connected\ninfo connected\ninfo connected\nwarning refused\n"
            "warning session: 2 more such lines left out\ninfo later\n");
}

}  // namespace
}  // namespace quelt
