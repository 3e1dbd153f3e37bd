// What the sound tests share besides the tones: skipping without a sound
// server, and running the PulseAudio command-line tools.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"

#define REQUIRE_PULSE(server) \
  if (!(server).running()) GTEST_SKIP() << (server).reason()

namespace quelt::testing {

inline ProcessOutput run(std::string program, std::vector<std::string> args,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  ProcessCommand c;
  c.program = std::move(program);
  c.args = std::move(args);
  c.timeout = timeout;
  auto out = process_run(c);
  EXPECT_TRUE(out) << out.message();
  return out ? *out : ProcessOutput{};
}

}  // namespace quelt::testing
