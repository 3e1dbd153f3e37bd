#include "session/server_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quelt::session {
namespace {

using namespace std::chrono_literals;

TEST(MessageHistory, KeepsTheLastTwoHundredWithTheirTimes) {
  MessageHistory h;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  for (int i = 0; i < 201; ++i) h.push("viewer", i % 2 == 0, "m" + std::to_string(i), now);
  auto list = h.list();
  ASSERT_EQ(list.size(), MessageHistory::kMax);
  EXPECT_EQ(list.front().text, "m1");
  EXPECT_EQ(list.back().text, "m200");
  EXPECT_EQ(list.back().at, 1'700'000'000u);
  EXPECT_TRUE(list.back().mine);
  h.push("before", false, "old", std::chrono::system_clock::time_point(-5s));
  EXPECT_EQ(h.list().back().at, 0u);
}

TEST(MessageHistory, ListsAsTheControlPipeAnswers) {
  messages_push("This computer", true, "hi <there>");
  auto j = nlohmann::json::parse(messages_list_json());
  ASSERT_TRUE(j["messages"].is_array());
  const auto& last = j["messages"].back();
  EXPECT_EQ(last["from"], "This computer");
  EXPECT_EQ(last["mine"], true);
  EXPECT_EQ(last["text"], "hi <there>");
  EXPECT_GT(last["at"].get<uint64_t>(), 1'600'000'000u);
  std::vector<std::string> keys;
  for (auto it = last.begin(); it != last.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.size(), 4u);
}

}  // namespace
}  // namespace quelt::session
