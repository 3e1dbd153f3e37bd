#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace quelt {
namespace {

// The cases of one program share the switch: each leaves it as it found it.
TEST(TestMode, RecordsAreKeptOnlyInTestMode) {
  EXPECT_FALSE(test_mode_enabled());
  testmode_record("privacy", true);
  EXPECT_TRUE(testmode_records("privacy").empty());
  {
    const quelt::testing::ScopedTestMode test_mode;
    testmode_record("privacy", true);
    testmode_record("wake", "aa:bb:cc:dd:ee:ff");
    testmode_record("privacy", false);
    {
      const quelt::testing::ScopedTestMode off(false);
      EXPECT_FALSE(test_mode_enabled());
      testmode_record("privacy", true);
    }
    EXPECT_TRUE(test_mode_enabled());
  }
  EXPECT_FALSE(test_mode_enabled());
  testmode_record("privacy", true);
  auto got = testmode_records("privacy");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], true);
  EXPECT_EQ(got[1], false);
}

TEST(TestMode, LookupMatchesTheKindExactly) {
  const quelt::testing::ScopedTestMode test_mode;
  testmode_record("push", nlohmann::ordered_json{{"device", "phone"}, {"endpoint", "e"}});
  EXPECT_TRUE(testmode_records("pus").empty());
  EXPECT_TRUE(testmode_records("Push").empty());
  auto got = testmode_records("push");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dump(), R"({"device":"phone","endpoint":"e"})");
}

TEST(TestMode, FloatsAreWidenedAndNonFiniteIsNull) {
  nlohmann::ordered_json j;
  j["value"] = json_f32(0.1f);
  j["x"] = json_f32(std::numeric_limits<float>::infinity());
  j["y"] = json_f32(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(j.dump(), R"({"value":0.10000000149011612,"x":null,"y":null})");
}

}  // namespace
}  // namespace quelt
