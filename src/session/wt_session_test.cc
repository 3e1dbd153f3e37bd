#include "session/wt_session.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <future>
#include <thread>

#include "base/clock.h"
#include "testing/temp_dir.h"

namespace quelt::session {
namespace {

TEST(WtCertHashSource, AnswersTheCurrentHashWhenNoRenewalIsDue) {
  testing::TempDir dir;
  boost::asio::io_context io;
  auto state = std::make_shared<wt::WtCertState>(io, dir.path());
  state->made = filetime_now();
  state->hash.fill(0x3C);
  state->hash[31] = 0x01;
  auto source = wt_cert_hash_source(io, state);
  std::promise<CertHash> answered;
  source([&](CertHash h) { answered.set_value(h); });
  io.run();
  auto h = answered.get_future().get();
  EXPECT_EQ(h, state->hash);
}

}  // namespace
}  // namespace quelt::session
