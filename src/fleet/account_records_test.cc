// The account service's requests keep the bytes it reads (key order,
// numbers as numbers), the stored files theirs, and its answers read as
// before: members of another type count as absent.
#include <gtest/gtest.h>

#include "fleet/account_records.h"
#include "fleet/fleet.h"
#include "json/record.h"
#include "json/traits.h"

namespace quelt::fleet {
namespace {

TEST(FleetRecords, RequestsAndFilesKeepTheirBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {json::to_json(ClaimRequest{"K", "C", 1700000000, "desk \"1\"", "S"}),
       R"({"key":"K","code":"C","ts":1700000000,"name":"desk \"1\"","sig":"S"})"},
      {json::to_json(UnclaimRequest{"K", 5, "S"}), R"({"key":"K","ts":5,"sig":"S"})"},
      {json::to_json(ReportRequest{"K", 5, R"({"os":"x"})", "S"}),
       R"({"key":"K","ts":5,"data":"{\"os\":\"x\"}","sig":"S"})"},
      {json::to_json(AppLoginRequest{"C", "desk"}), R"({"code":"C","name":"desk"})"},
      {json::to_json(AppTokenRequest{"s"}), R"({"secret":"s"})"},
      {json::to_json(AccountFile{"https://svc", "tok"}), R"({"base":"https://svc","token":"tok"})"},
      {json::to_json(EnrollmentFile{"pin", 900}), R"({"pin":"pin","expires":900})"},
      {json::pretty(json::value_to_json(std::vector<FleetManager>{{"c1", "k1", 3}})),
       "[\n  {\n    \"cred\": \"c1\",\n    \"key\": \"k1\",\n    \"added\": 3\n  }\n]"},
      {json::pretty(json::value_to_json(std::vector<FleetManager>{})), "[]"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(FleetRecords, AnswersOfOtherTypesReadAsAbsent) {
  auto link = json::from_json_object<LinkAnswer>(R"({"url":"https://svc/c","expires":"soon","more":1})");
  ASSERT_TRUE(link) << link.message();
  EXPECT_EQ(link->url, "https://svc/c");
  EXPECT_FALSE(link->expires.has_value());
  EXPECT_FALSE(json::from_json_object<LinkAnswer>(R"({"url":5})"));
  EXPECT_FALSE(json::from_json_object<LinkAnswer>(R"(["https://svc/c",1])"));
  EXPECT_FALSE(json::from_json_object<RemovedAnswer>(R"({"removed":-1})")->removed.has_value());
  EXPECT_FALSE(json::from_json_object<RemovedAnswer>(R"({"removed":2.5})")->removed.has_value());
  EXPECT_EQ(json::from_json_object<RemovedAnswer>(R"({"removed":2})")->removed, 2u);
  auto list = json::from_json_object<ComputersAnswer>(
      R"({"computers":[{"id":"a","key":"ka","name":"one","online":"yes"},5,{"id":1}]})");
  ASSERT_TRUE(list && list->computers) << list.message();
  ASSERT_EQ(list->computers->size(), 3u);
  EXPECT_EQ((*list->computers)[0]->name, "one");
  EXPECT_FALSE((*list->computers)[0]->online.has_value());
  EXPECT_FALSE((*list->computers)[1].has_value());
  EXPECT_FALSE((*list->computers)[2]->id.has_value());
  EXPECT_FALSE(json::from_json_object<ComputersAnswer>(R"({"computers":{}})")->computers.has_value());
  EXPECT_FALSE(json::from_json_object<ErrorAnswer>(R"({"error":5})")->error.has_value());
}

}  // namespace
}  // namespace quelt::fleet
