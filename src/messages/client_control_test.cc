#include "messages/client_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "messages/client_msg.h"

namespace quelt::messages {
namespace {

using namespace client;

json::Any any(std::string_view text) { return json::Any::from_text(text).value(); }

struct Decodes {
  std::string text;
  ClientMsg want;
};

TEST(ControlMessages, DecodeWithTheirPresenceRules) {
  const Decodes cases[] = {
      {R"({"t":"localCursor","on":true})", LocalCursor{true}},
      {R"({"t":"chat","text":"  hi  "})", Chat{"  hi  "}},
      {R"({"t":"restart"})", Restart{false}},
      {R"({"t":"restart","quelt":false})", Restart{false}},
      {R"({"quelt":true,"t":"restart"})", Restart{true}},
      {R"({"t":"wake","dns":" AA-BB-CC-DD-EE-FF "})", Wake{" AA-BB-CC-DD-EE-FF "}},
      {R"({"t":"privacy","on":false})", Privacy{false}},
      {R"({"t":"agent","op":"dance"})", Agent{"dance"}},
      {R"({"t":"agentAnswer","id":18446744073709551615,"ok":true})",
       AgentAnswer{18446744073709551615u, true, std::nullopt}},
      {R"({"t":"agentAnswer","id":1,"ok":false,"note":null})", AgentAnswer{1, false, std::nullopt}},
      {R"({"t":"agentAnswer","id":1,"ok":false,"note":"later"})", AgentAnswer{1, false, "later"}},
      {R"({"t":"selectWindow","id":4294967295})", SelectWindow{4294967295u}},
      {R"({"t":"annotate","stroke":null})", Annotate{any("null")}},
      {R"({"t":"annotate","stroke":{"id":"s1","points":[[0.5,1e2]],"a":{"z":1,"b":2}}})",
       Annotate{any(R"({"id":"s1","points":[[0.5,100.0]],"a":{"z":1,"b":2}})")}},
      {R"({"t":"mic","on":true})", Mic{true}},
      {R"({"t":"media","action":"seek","position":12.5})", Media{"seek", 12.5}},
      {R"({"t":"media","action":"PLAY","position":null})", Media{"PLAY", std::nullopt}},
      {R"({"t":"record","on":true})", Record{true}},
      {R"({"t":"sharp","on":false})", Sharp{false}},
      {R"({"t":"selectDisplay","id":0})", SelectDisplay{0}},
      {R"({"t":"clipboard","text":"a"})", Clipboard{"a", std::nullopt, false}},
      {R"({"t":"clipboard","text":"a","html":null,"paste":true})", Clipboard{"a", std::nullopt, true}},
      {R"({"t":"clipboardImage"})", ClipboardImage{std::nullopt}},
      {R"({"t":"clipboardImage","id":7})", ClipboardImage{7}},
      {R"({"t":"audio","on":true})", Audio{true}},
      {R"({"t":"video","on":true,"extra":[1,2]})", Video{true}},
      // The array form: the tag, then the values in table order.
      {R"(["wake","aa:bb:cc:dd:ee:ff"])", Wake{"aa:bb:cc:dd:ee:ff"}},
      {R"(["restart"])", Restart{false}},
      {R"(["restart",true])", Restart{true}},
      {R"(["agentAnswer",9,true])", AgentAnswer{9, true, std::nullopt}},
      {R"(["agentAnswer",9,true,"n"])", AgentAnswer{9, true, "n"}},
      {R"(["media","next"])", Media{"next", std::nullopt}},
      {R"(["clipboard","x"])", Clipboard{"x", std::nullopt, false}},
      {R"(["clipboard","x","<b>x</b>",true])", Clipboard{"x", "<b>x</b>", true}},
      {R"(["clipboardImage"])", ClipboardImage{std::nullopt}},
      {R"(["annotate",null])", Annotate{any("null")}},
  };
  for (const auto& c : cases) {
    auto r = client_msg_from_json(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.message();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(ControlMessages, RefusalsNameTheProblem) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"t":"restart","quelt":null})", "invalid type: null, expected a boolean"},
      {R"({"t":"privacy"})", "missing field `on`"},
      {R"({"t":"privacy","on":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"t":"privacy","on":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"t":"chat","text":"a","text":"b"})", "duplicate field `text`"},
      {R"({"t":"chat","text":null})", "invalid type: null, expected a string"},
      {R"({"t":"clipboard","text":"a","paste":null})", "invalid type: null, expected a boolean"},
      {R"({"t":"agentAnswer","id":-1,"ok":true})", "invalid value: integer `-1`, expected u64"},
      {R"({"t":"agentAnswer","id":1.5,"ok":true})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"t":"agentAnswer","id":1})", "missing field `ok`"},
      {R"({"t":"selectDisplay","id":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"t":"selectDisplay","id":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"t":"annotate"})", "missing field `stroke`"},
      {R"({"t":"media","position":1})", "missing field `action`"},
      {R"({"t":"media","action":"seek","position":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"t":"clipboardImage","id":-3})", "invalid value: integer `-3`, expected u32"},
      {R"(["chat"])", "invalid length 0, expected struct variant ClientMsg::Chat with 1 element"},
      {R"(["chat","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["media"])", "invalid length 0, expected struct variant ClientMsg::Media with 2 elements"},
      {R"(["agentAnswer",9])", "invalid length 1, expected struct variant ClientMsg::AgentAnswer with 3 elements"},
      {R"(["clipboard"])", "invalid length 0, expected struct variant ClientMsg::Clipboard with 3 elements"},
      {R"(["clipboard","a",null,false,1])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["restart",true,1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["video"])", "invalid length 0, expected struct variant ClientMsg::Video with 1 element"},
  };
  for (const auto& c : cases) {
    auto r = client_msg_from_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message(), c.error) << c.text;
  }
}

TEST(ControlMessages, EveryVariantWritesTagFirstAndReadsBack) {
  const ClientMsg msgs[] = {
      LocalCursor{true},
      Chat{"line \"quoted\""},
      Restart{true},
      Wake{"host.lan."},
      Privacy{true},
      Agent{"pause"},
      AgentAnswer{3, true, std::nullopt},
      SelectWindow{5},
      Annotate{any(R"({"id":"a","stream":0,"color":"#ff453a","points":[[0.1234,0.5]]})")},
      Mic{false},
      Media{"seek", 0.0},
      Record{false},
      Sharp{true},
      SelectDisplay{2},
      Clipboard{"t", "<i>t</i>", true},
      ClipboardImage{4},
      Audio{false},
      Video{false},
  };
  for (const auto& m : msgs) {
    std::string text = json::to_json(m);
    EXPECT_EQ(text.rfind(std::string(R"({"t":")") + std::string(client_msg_tag(m)) + "\"", 0), 0u) << text;
    auto back = client_msg_from_json(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.message();
    EXPECT_EQ(*back, m) << text;
  }
  EXPECT_EQ(json::to_json(ClientMsg{AgentAnswer{9, false, std::nullopt}}),
            R"({"t":"agentAnswer","id":9,"ok":false,"note":null})");
  EXPECT_EQ(json::to_json(ClientMsg{Media{"seek", 12.5}}), R"({"t":"media","action":"seek","position":12.5})");
}

TEST(ChatLine, TrimsAndKeepsTheFirst2000Characters) {
  EXPECT_FALSE(chat_line(Chat{"   \t\n "}));
  EXPECT_FALSE(chat_line(Chat{""}));
  EXPECT_EQ(chat_line(Chat{"  hello \u3000"}), "hello");
  std::string ascii(2500, 'a');
  EXPECT_EQ(chat_line(Chat{ascii}), std::string(2000, 'a'));
  std::string emoji;
  for (int i = 0; i < 2500; ++i) emoji += "\U0001F600";
  auto cut = chat_line(Chat{emoji});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 2000u * 4);
  EXPECT_EQ(*cut, emoji.substr(0, 8000));
  std::string exact(2000, 'b');
  EXPECT_EQ(chat_line(Chat{exact}), exact);
}

TEST(StrokeFits, LimitIsOnTheCompactText) {
  // "[...]" around a string of n-4 characters and its quotes: n bytes in all.
  auto stroke_of = [](size_t n) { return Annotate{any("[\"" + std::string(n - 4, 'x') + "\"]")}; };
  EXPECT_EQ(stroke_of(kStrokeMaxBytes).stroke.text().size(), kStrokeMaxBytes);
  EXPECT_TRUE(stroke_fits(stroke_of(kStrokeMaxBytes)));
  EXPECT_FALSE(stroke_fits(stroke_of(kStrokeMaxBytes + 1)));
  // White space in the message doesn't count: the stroke is held compact.
  auto spaced = client_msg_from_json(R"({"t":"annotate","stroke":[ 1 , 2 ]})");
  ASSERT_TRUE(spaced.ok());
  EXPECT_EQ(std::get<Annotate>(*spaced).stroke.text(), "[1,2]");
  EXPECT_TRUE(stroke_fits(Annotate{any("null")}));
}

TEST(ClipboardHtml, UsedOnlyWhenNotBlankAndSmallEnough) {
  EXPECT_FALSE(clipboard_html(Clipboard{"t", std::nullopt, false}));
  EXPECT_FALSE(clipboard_html(Clipboard{"t", " \n\t ", false}));
  EXPECT_FALSE(clipboard_html(Clipboard{"t", std::string(600000, 'h'), false}));
  std::string largest(kClipboardHtmlMaxBytes, 'h');
  EXPECT_EQ(clipboard_html(Clipboard{"t", largest, false}), largest);
  EXPECT_FALSE(clipboard_html(Clipboard{"t", largest + "h", false}));
  EXPECT_EQ(clipboard_html(Clipboard{"t", " <b>t</b> ", false}), " <b>t</b> ");
}

TEST(AgentOp, OnlyTheFourValuesCount) {
  EXPECT_EQ(agent_op(Agent{"pause"}), AgentOp::kPause);
  EXPECT_EQ(agent_op(Agent{"resume"}), AgentOp::kResume);
  EXPECT_EQ(agent_op(Agent{"stop"}), AgentOp::kStop);
  EXPECT_EQ(agent_op(Agent{"allow"}), AgentOp::kAllow);
  for (const char* op : {"Pause", "", "halt", "stop "}) EXPECT_FALSE(agent_op(Agent{op})) << op;
}

TEST(MediaAction, SeekNeedsAUsablePosition) {
  struct Case {
    Media media;
    std::optional<MediaAction> action;
    std::optional<double> seek;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {{"play", std::nullopt}, MediaAction::kPlay, std::nullopt},
      {{"pause", 3.0}, MediaAction::kPause, std::nullopt},
      {{"toggle", std::nullopt}, MediaAction::kToggle, std::nullopt},
      {{"next", std::nullopt}, MediaAction::kNext, std::nullopt},
      {{"previous", std::nullopt}, MediaAction::kPrevious, std::nullopt},
      {{"PLAY", std::nullopt}, std::nullopt, std::nullopt},
      {{"seek", 12.5}, MediaAction::kSeek, 12.5},
      {{"seek", 0.0}, MediaAction::kSeek, 0.0},
      {{"seek", -0.0}, MediaAction::kSeek, 0.0},
      {{"seek", -1.0}, std::nullopt, std::nullopt},
      {{"seek", std::nullopt}, std::nullopt, std::nullopt},
      {{"seek", inf}, std::nullopt, std::nullopt},
      {{"seek", std::nan("")}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_action(c.media), c.action) << c.media.action;
    auto seek = media_seek_position(c.media);
    EXPECT_EQ(seek, c.seek) << c.media.action;
    if (seek) {
      EXPECT_FALSE(std::signbit(*seek));
    }
  }
}

}  // namespace
}  // namespace quelt::messages
