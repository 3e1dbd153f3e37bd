// Request bodies match their keys byte for byte: a key of another letter
// case fills nothing and, like any key the record doesn't have, is ignored.
#include <gtest/gtest.h>

#include "messages/http_api.h"
#include "messages/http_body.h"
#include "messages/rich_clip.h"

namespace quelt::messages {
namespace {

using namespace http;

template <class T>
std::optional<T> read_body(std::string_view body) {
  auto r = read_json_body<T>("application/json", body);
  if (!r.ok()) return std::nullopt;
  return *r.value;
}

TEST(RequestKeys, ExactKeysOnlyAndTheRestIgnored) {
  EXPECT_EQ(read_body<SignIn>(R"({"USER":"bob","user":"ana","Password":"x","password":"pw","extra":[1]})"),
            (SignIn{"ana", "pw"}));
  EXPECT_EQ(read_body<Act>(R"({"Key":"no","key":"k","What":"x","what":"agent","ID":9,"id":3,"Yes":false,"yes":true})"),
            (Act{"k", "agent", 3, true}));
  EXPECT_EQ(read_body<Groups>(R"({"Groups":[{"name":"no"}],"groups":[{"Name":"no","name":"lab","Machines":["x"]}]})"),
            (Groups{{Group{"lab", {}}}}));
  EXPECT_EQ(read_body<WakeReq>(R"({"Target":"no","target":"nas","force":true})"), (WakeReq{"nas"}));
  EXPECT_EQ(read_body<SettingReq>(R"({"KEY":"no","key":"ask-guests","VALUE":"off","value":"on","why":null})"),
            (SettingReq{"ask-guests", "on"}));
  EXPECT_EQ(read_body<LinkReq>(R"({"Duration":"1h","Anywhere":true,"Scope":{"view_only":true},"x":1})"), LinkReq{});
  EXPECT_EQ(read_body<Scope>(R"({"View_Only":true,"Files":false,"files":false,"App":"x","unknown":{}})"),
            (Scope{false, false, true, false, false, false, std::nullopt}));
  EXPECT_EQ(read_body<RevokeReq>(R"({"Id":"abc","more":1})"), RevokeReq{});
  EXPECT_EQ(read_body<DisconnectReq>(R"({"ID":4,"id":5,"all":true})"), (DisconnectReq{5}));
  EXPECT_EQ(read_body<DecideReq>(R"({"Allow":true,"id":2,"allow":false,"note":"x"})"), (DecideReq{2, false}));
  EXPECT_EQ(read_body<RichClip>(R"({"Text":"no","text":"hi","HTML":"<b>","image":"aGk=","png":1})"),
            (RichClip{"hi", std::nullopt, "aGk="}));
  // A required key written in another case is missing, not filled.
  EXPECT_EQ(read_body<SignIn>(R"({"User":"ana","password":"pw"})"), std::nullopt);
  EXPECT_EQ(read_body<WakeReq>(R"({"TARGET":"nas"})"), std::nullopt);
}

}  // namespace
}  // namespace quelt::messages
