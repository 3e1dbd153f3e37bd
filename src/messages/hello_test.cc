#include "messages/hello.h"

#include <gtest/gtest.h>

#include "json/record.h"
#include "messages/client_msg.h"

namespace quelt::messages {
namespace {

TEST(Hello, NothingButTheTagDecodesToNoCredentials) {
  auto r = client_msg_from_json(R"({"t":"hello"})");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(std::get<client::Hello>(*r), client::Hello{});
}

TEST(Hello, FullHelloWithAnExtraKey) {
  auto r = client_msg_from_json(
      R"({"t":"hello","token":null,"link":"L","pass":"P","device":"Desk","codecs":["h264","nack"],)"
      R"("ua":"UA","cursor":true,"acks":true,"ask":false,"grant":"G","version":"9.9"})");
  ASSERT_TRUE(r.ok()) << r.message();
  const auto& h = std::get<client::Hello>(*r);
  EXPECT_FALSE(h.token);
  EXPECT_EQ(h.link, "L");
  EXPECT_EQ(h.pass, "P");
  EXPECT_EQ(h.device, "Desk");
  EXPECT_EQ(h.codecs, (std::vector<std::string>{"h264", "nack"}));
  EXPECT_EQ(h.ua, "UA");
  EXPECT_TRUE(h.cursor);
  EXPECT_TRUE(h.acks);
  EXPECT_FALSE(h.ask);
  EXPECT_EQ(h.grant, "G");
}

TEST(Hello, DeviceNameKeepsTheFirst48Characters) {
  client::Hello h;
  EXPECT_EQ(hello_device_name(h), "A browser");
  h.device = "Ana's phone";
  EXPECT_EQ(hello_device_name(h), "Ana's phone");
  h.device = std::string(48, 'x');
  EXPECT_EQ(hello_device_name(h), std::string(48, 'x'));
  h.device = std::string(47, 'x') + "éé";
  EXPECT_EQ(hello_device_name(h), std::string(47, 'x') + "é");
  h.device = "";
  EXPECT_EQ(hello_device_name(h), "");
}

TEST(Passkey, GetAndCreateAnswers) {
  auto get = client_msg_from_json(
      R"({"t":"passkey","mode":"get","id":"aWQ","client_data":"Y2Q","authenticator_data":"YWQ","signature":"c2ln"})");
  ASSERT_TRUE(get.ok()) << get.message();
  const auto& g = std::get<Response>(*get);
  EXPECT_EQ(g.mode, "get");
  EXPECT_EQ(g.authenticator_data, "YWQ");
  EXPECT_FALSE(g.public_key);

  auto create = client_msg_from_json(R"({"t":"passkey","mode":"create","public_key":"cGs","algorithm":-8})");
  ASSERT_TRUE(create.ok()) << create.message();
  const auto& c = std::get<Response>(*create);
  EXPECT_EQ(c.id, "");
  EXPECT_EQ(c.client_data, "");
  EXPECT_EQ(c.algorithm, -8);
}

TEST(Passkey, ViewerEngineWritesOnlyTheKeysOfItsMode) {
  Response get{"get", "aWQ", "Y2Q", "YWQ", "c2ln", std::nullopt, std::nullopt};
  EXPECT_EQ(
      json::to_json(ClientMsg{get}),
      R"({"t":"passkey","mode":"get","id":"aWQ","client_data":"Y2Q","authenticator_data":"YWQ","signature":"c2ln"})");
  Response create{"create", "aWQ", "Y2Q", std::nullopt, std::nullopt, "cGs", -7};
  EXPECT_EQ(json::to_json(ClientMsg{create}),
            R"({"t":"passkey","mode":"create","id":"aWQ","client_data":"Y2Q","public_key":"cGs","algorithm":-7})");
  // A request the viewer can't or won't answer: the mode alone.
  Response declined;
  declined.mode = "error";
  EXPECT_EQ(json::to_json(ClientMsg{declined}), R"({"t":"passkey","mode":"error"})");
}

TEST(NetStats, OptionalNumbersAcceptIntegers) {
  auto r = client_msg_from_json(R"({"t":"netStats","dropped":0,"frames":30})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::get<Report>(*r), (Report{0, 30, std::nullopt, std::nullopt}));
  auto rate = client_msg_from_json(R"({"t":"netStats","dropped":1,"frames":30,"received_bps":5000000})");
  ASSERT_TRUE(rate.ok());
  EXPECT_EQ(std::get<Report>(*rate).received_bps, 5e6);
  EXPECT_FALSE(client_msg_from_json(R"({"t":"netStats","dropped":1,"frames":2.5})").ok());
}

TEST(ViewerHello, KeysInTheViewerEnginesOrder) {
  EXPECT_EQ(viewer_hello_json(viewer_hello("tok", std::nullopt, std::nullopt, "Laptop", false)),
            R"j({"t":"hello","token":"tok","device":"Laptop","codecs":["h264","opus"],"cursor":false,)j"
            R"j("acks":true,"ua":"Quelt app (Linux)","link":null,"pass":null,"ask":false,"grant":null})j");
  EXPECT_EQ(
      viewer_hello_json(viewer_hello(std::nullopt, std::nullopt, std::nullopt, "Box", true)),
      R"j({"t":"hello","token":null,"device":"Box","codecs":["h264","opus","hevc","hevc-rext"],)j"
      R"j("cursor":false,"acks":true,"ua":"Quelt app (Linux)","link":null,"pass":null,"ask":true,"grant":null})j");
}

TEST(ViewerHello, TheHostReadsWhatTheViewerEngineWrites) {
  auto text = viewer_hello_json(viewer_hello(std::nullopt, "link-token", std::nullopt, "Box", true));
  auto r = client_msg_from_json(text);
  ASSERT_TRUE(r.ok()) << r.message();
  const auto& h = std::get<client::Hello>(*r);
  EXPECT_EQ(h.link, "link-token");
  EXPECT_EQ(h.device, "Box");
  EXPECT_TRUE(h.acks);
  EXPECT_FALSE(h.ask);
  EXPECT_EQ(h.codecs.size(), 4u);
}

}  // namespace
}  // namespace quelt::messages
