#include "messages/client_view.h"

#include <gtest/gtest.h>

#include <string>

#include "messages/client_msg.h"

namespace quelt::messages {
namespace {

using namespace client;

NewSubscription sub(std::string url = "", Kinds kinds = {}) {
  return NewSubscription{"https://push.example/e", "BP", "au", std::move(url), kinds};
}

TEST(ViewMessages, DecodeWithTheirPresenceRules) {
  struct Case {
    std::string text;
    ClientMsg want;
  };
  const Case cases[] = {
      {R"({"t":"log","lines":[]})", Log{}},
      {R"({"t":"log","lines":["a","{\"level\":\"error\"}"]})", Log{{"a", R"({"level":"error"})"}}},
      {R"({"t":"viewport","streams":[null,[1280,720]]})", Viewport{{std::nullopt, SizePair{1280, 720}}}},
      {R"({"t":"refresh","hz":60})", Refresh{60}},
      {R"({"t":"refresh","hz":59.94})", Refresh{59.94}},
      {R"({"t":"fit"})", Fit{}},
      {R"({"t":"fit","size":null})", Fit{}},
      {R"({"t":"fit","size":[800,600]})", Fit{SizePair{800, 600}}},
      {R"({"t":"extend","size":[1920,1080]})", Extend{SizePair{1920, 1080}, false}},
      {R"({"t":"extend","hidpi":true})", Extend{std::nullopt, true}},
      {R"({"t":"app","size":[640,480]})", App{{640, 480}}},
      {R"({"t":"pushUnsubscribe","endpoint":"https://push.example/e"})", PushUnsubscribe{"https://push.example/e"}},
      {R"({"t":"pushSeen","endpoint":""})", PushSeen{""}},
      {R"({"t":"filesList","path":""})", FilesList{"", false, std::nullopt}},
      {R"({"t":"filesList","path":"a/b/","hidden":true,"req":4294967295,"sort":"name"})",
       FilesList{"a/b/", true, 4294967295u}},
      {R"({"t":"filesList","path":"a","req":null})", FilesList{"a", false, std::nullopt}},
      {R"({"t":"filesFetch","path":"Documents/x.pdf"})", FilesFetch{"Documents/x.pdf"}},
      {R"({"t":"filesMkdir","path":"","name":"New"})", FilesMkdir{"", "New"}},
      {R"({"name":"b.txt","t":"filesRename","path":"a.txt"})", FilesRename{"a.txt", "b.txt"}},
      {R"({"t":"filesTrash","path":"old"})", FilesTrash{"old"}},
      {R"({"t":"filesThumb","path":"p.png"})", FilesThumb{"p.png"}},
      {R"({"t":"watchTextFocus","on":false})", WatchTextFocus{false}},
      // Array form.
      {R"(["filesList","docs"])", FilesList{"docs", false, std::nullopt}},
      {R"(["filesList","docs",true,3])", FilesList{"docs", true, 3}},
      {R"(["fit",null])", Fit{}},
      {R"(["extend",[10,20]])", Extend{SizePair{10, 20}, false}},
      {R"(["app",[1,2]])", App{{1, 2}}},
      // The subscription and its kinds.
      {R"({"t":"pushSubscribe","subscription":{"endpoint":"https://push.example/e","p256dh":"BP","auth":"au"}})",
       PushSubscribe{sub()}},
      {R"({"t":"pushSubscribe","subscription":{"endpoint":"https://push.example/e","p256dh":"BP","auth":"au",)"
       R"("url":"https://h/","kinds":{"activity":true}}})",
       PushSubscribe{sub("https://h/", Kinds{true, true, true})}},
      {R"({"t":"pushSubscribe","subscription":{"endpoint":"https://push.example/e","p256dh":"BP","auth":"au",)"
       R"("kinds":{}}})",
       PushSubscribe{sub()}},
      {R"({"t":"pushSubscribe","subscription":["https://push.example/e","BP","au"]})", PushSubscribe{sub()}},
      {R"({"t":"pushSubscribe","subscription":["https://push.example/e","BP","au","",[false]]})",
       PushSubscribe{sub("", Kinds{false, true, false})}},
  };
  for (const auto& c : cases) {
    auto r = client_msg_from_json(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.message();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(ViewMessages, RefusalsNameTheProblem) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"t":"log"})", "missing field `lines`"},
      {R"({"t":"log","lines":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"t":"viewport","streams":[[1280]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"t":"viewport","streams":[[1,2,3]]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"t":"viewport","streams":[[1,-2]]})", "invalid value: integer `-2`, expected u32"},
      {R"({"t":"refresh","hz":"60"})", "invalid type: string \"60\", expected f64"},
      {R"({"t":"fit","size":{"w":1,"h":2}})", "invalid type: map, expected a tuple of size 2"},
      {R"({"t":"extend","size":[1,2],"hidpi":null})", "invalid type: null, expected a boolean"},
      {R"({"t":"app"})", "missing field `size`"},
      {R"({"t":"app","size":null})", "invalid type: null, expected a tuple of size 2"},
      {R"({"t":"filesList"})", "missing field `path`"},
      {R"({"t":"filesList","path":"","req":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"t":"filesList","path":"","req":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"t":"filesMkdir","path":""})", "missing field `name`"},
      {R"({"t":"pushSeen","endpoint":"a","endpoint":"b"})", "duplicate field `endpoint`"},
      {R"({"t":"watchTextFocus"})", "missing field `on`"},
      {R"({"t":"watchTextFocus","on":null})", "invalid type: null, expected a boolean"},
      {R"({"t":"pushSubscribe","subscription":null})", "invalid type: null, expected struct NewSubscription"},
      {R"({"t":"pushSubscribe","subscription":{"endpoint":"e","p256dh":"k"}})", "missing field `auth`"},
      {R"({"t":"pushSubscribe","subscription":{"endpoint":"e","p256dh":"k","auth":"a","kinds":null}})",
       "invalid type: null, expected struct Kinds"},
      {R"({"t":"pushSubscribe","subscription":{"endpoint":"e","p256dh":"k","auth":"a","url":null}})",
       "invalid type: null, expected a string"},
      {R"({"t":"pushSubscribe","subscription":{"endpoint":"e","p256dh":"k","auth":"a","kinds":{"chat":null}}})",
       "invalid type: null, expected a boolean"},
      {R"({"t":"pushSubscribe","subscription":["e","k"]})",
       "invalid length 2, expected struct NewSubscription with 5 elements"},
      {R"(["fit"])", "invalid length 0, expected struct variant ClientMsg::Fit with 1 element"},
      {R"(["extend"])", "invalid length 0, expected struct variant ClientMsg::Extend with 2 elements"},
      {R"(["filesList"])", "invalid length 0, expected struct variant ClientMsg::FilesList with 3 elements"},
      {R"(["filesRename","a"])", "invalid length 1, expected struct variant ClientMsg::FilesRename with 2 elements"},
  };
  for (const auto& c : cases) {
    auto r = client_msg_from_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message(), c.error) << c.text;
  }
}

TEST(ViewMessages, EveryVariantWritesAndReadsBack) {
  const ClientMsg msgs[] = {
      Log{{"one", "two"}},
      Viewport{{SizePair{1, 2}, std::nullopt}},
      Refresh{59.94},
      Fit{},
      Fit{SizePair{3, 4}},
      Extend{SizePair{5, 6}, true},
      App{{7, 8}},
      PushSubscribe{sub("https://h/", Kinds{false, true, true})},
      PushUnsubscribe{"https://push.example/e"},
      PushSeen{"https://push.example/e"},
      FilesList{"a/b", true, 12},
      FilesList{"", false, std::nullopt},
      FilesFetch{"f"},
      FilesMkdir{"d", "n"},
      FilesRename{"d/a", "b"},
      FilesTrash{"d/a"},
      FilesThumb{"d/p.jpg"},
      WatchTextFocus{true},
  };
  for (const auto& m : msgs) {
    std::string text = json::to_json(m);
    auto back = client_msg_from_json(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.message();
    EXPECT_EQ(*back, m) << text;
  }
  EXPECT_EQ(json::to_json(ClientMsg{FilesList{"", false, std::nullopt}}),
            R"({"t":"filesList","path":"","hidden":false,"req":null})");
  EXPECT_EQ(json::to_json(ClientMsg{PushSubscribe{sub()}}),
            R"({"t":"pushSubscribe","subscription":{"endpoint":"https://push.example/e","p256dh":"BP",)"
            R"("auth":"au","url":"","kinds":{"chat":true,"asks":true,"activity":false}}})");
}

}  // namespace
}  // namespace quelt::messages
