#include "web/origin_names.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "settings/test_env.h"
#include "web/origin.h"

namespace quelt::web {
namespace {

TEST(RefreshSchedule, BackOffDoublesToTenMinutesAndFoundWaitsTen) {
  RefreshSchedule s;
  std::vector<long> waits;
  for (bool found : {false, false, false, false, false, false, true, false}) waits.push_back(s.next(found).count());
  EXPECT_EQ(waits, (std::vector<long>{30, 60, 120, 240, 480, 600, 600, 600}));
}

TEST(OriginNames, StartNamesAndTheFirstTailnetPass) {
  testing::SettingsEnv env;
  origin_reset_for_tests();
  origin_names_at_start(std::string("https://Desk.Example:8443/path?q"), std::string("wt.example."));
  EXPECT_EQ(origin_policy()->names, (std::vector<std::string>{"desk.example", "wt.example"}));

  boost::asio::io_context io;
  std::atomic<int> asked{0};
  bool started = false;
  boost::asio::co_spawn(io,
                        origin_names_tailnet_start(io,
                                                   [&] {
                                                     ++asked;
                                                     return std::vector<std::string>{"PC.tn7.ts.net."};
                                                   }),
                        [&](std::exception_ptr) { started = true; });
  for (int i = 0; i < 200 && !started; ++i) io.run_for(std::chrono::milliseconds(10));
  // The names are there once the start's step is done, and the next query
  // waits for the schedule.
  ASSERT_TRUE(started);
  io.run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(host_is_allowed(*origin_policy(), "other.tn7.ts.net"));
  io.stop();
  origin_reset_for_tests();
}

}  // namespace
}  // namespace quelt::web
