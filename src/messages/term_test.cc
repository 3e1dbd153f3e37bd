#include "messages/term.h"

#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "messages/client_msg.h"
#include "messages/server_msg.h"

namespace quelt::messages {
namespace {

using namespace term;

TEST(ClientTerm, DecodesByNameOrPlace) {
  struct Case {
    const char* text;
    ClientTerm want;
  };
  const Case cases[] = {
      {R"({"t":"term","op":"open","cols":120,"rows":40})", Open{120, 40, 0}},
      {R"({"cols":0,"rows":0,"shell":7,"op":"open","t":"term"})", Open{0, 0, 7}},
      {R"({"t":"term","op":"open","cols":65535,"rows":1,"shell":18446744073709551615})",
       Open{65535, 1, 18446744073709551615u}},
      {R"({"t":"term","op":"input","data":"Aw=="})", Input{"Aw=="}},
      {R"({"t":"term","op":"input","data":""})", Input{""}},
      {R"({"t":"term","op":"resize","cols":80,"rows":24})", Resize{80, 24}},
      {R"({"t":"term","op":2,"cols":80,"rows":24})", Resize{80, 24}},
      {R"({"t":"term","op":0,"cols":1,"rows":2})", Open{1, 2, 0}},
      {R"({"t":"term","op":"close","cols":"x","more":[null]})", Close{}},
      {R"({"t":"term","op":3})", Close{}},
      {R"(["term","open",80,24])", Open{80, 24, 0}},
      {R"(["term","open",80,24,5])", Open{80, 24, 5}},
      {R"(["term",1,"YQ=="])", Input{"YQ=="}},
      {R"(["term","close"])", Close{}},
  };
  for (const auto& c : cases) {
    auto r = client_msg_from_json(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.message();
    ASSERT_TRUE(std::holds_alternative<ClientTerm>(*r)) << c.text;
    EXPECT_EQ(std::get<ClientTerm>(*r), c.want) << c.text;
  }
}

TEST(ClientTerm, RefusedBeforeAnythingOpens) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"t":"term","op":"open","cols":70000,"rows":1})", "invalid value: integer `70000`, expected u16"},
      {R"({"t":"term","op":"open","cols":-1,"rows":1})", "invalid value: integer `-1`, expected u16"},
      {R"({"t":"term","op":"open","cols":1.5,"rows":1})", "invalid type: floating point `1.5`, expected u16"},
      {R"({"t":"term","op":"open","cols":1,"rows":1,"shell":null})", "invalid type: null, expected u64"},
      {R"({"t":"term","op":"open","cols":1})", "missing field `rows`"},
      {R"({"t":"term","op":"input"})", "missing field `data`"},
      {R"({"t":"term","op":"input","data":null})", "invalid type: null, expected a string"},
      {R"({"t":"term","op":"resize","cols":1,"rows":1,"rows":2})", "duplicate field `rows`"},
      {R"({"t":"term"})", "missing field `op`"},
      {R"({"t":"term","op":"open","op":"close"})", "duplicate field `op`"},
      {R"({"t":"term","op":"Open"})", "unknown variant `Open`, expected one of `open`, `input`, `resize`, `close`"},
      {R"({"t":"term","op":4})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"t":"term","op":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"t":"term","op":null})", "invalid type: null, expected variant identifier"},
      {R"(["term"])", "missing field `op`"},
      {R"(["term","open",80])", "invalid length 1, expected struct variant ClientTerm::Open with 3 elements"},
      {R"(["term","open",80,24,5,6])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["term","close",1])", "invalid length 1, expected 0 elements in sequence"},
  };
  for (const auto& c : cases) {
    auto r = client_msg_from_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message(), c.error) << c.text;
  }
}

TEST(ClientTerm, WritesBothTagsAndReadsBack) {
  const ClientTerm msgs[] = {Open{120, 40, 3}, Input{"G1tB"}, Resize{1, 32767}, Close{}};
  for (const auto& t : msgs) {
    ClientMsg m = t;
    std::string text = json::to_json(m);
    EXPECT_EQ(text.rfind(R"({"t":"term","op":")", 0), 0u) << text;
    auto back = client_msg_from_json(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.message();
    EXPECT_EQ(*back, m) << text;
  }
  EXPECT_EQ(json::to_json(ClientMsg{ClientTerm{Resize{120, 40}}}),
            R"({"t":"term","op":"resize","cols":120,"rows":40})");
}

TEST(TermInput, OnlyCanonicalBase64) {
  auto one = term_input_bytes(Input{"Aw=="});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(*one, "\x03");
  auto empty = term_input_bytes(Input{""});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto keys = term_input_bytes(Input{base64::encode("ls -la\r\x1b[A")});
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(*keys, "ls -la\r\x1b[A");
  for (const char* bad : {"Aw", "Ax==", "A w==", "_w=="}) {
    auto r = term_input_bytes(Input{bad});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.message(), "bad terminal input") << bad;
  }
}

TEST(TermCells, ClampedToOneThrough32767) {
  EXPECT_EQ(term_cells(0), 1);
  EXPECT_EQ(term_cells(1), 1);
  EXPECT_EQ(term_cells(120), 120);
  EXPECT_EQ(term_cells(32767), 32767);
  EXPECT_EQ(term_cells(40000), 32767);
  EXPECT_EQ(term_cells(65535), 32767);
}

TEST(ServerTerm, OutputSplitsReadsAndIsNeverEmpty) {
  EXPECT_TRUE(term_output_events("", 1).empty());
  std::string big(kTermOutputMaxBytes * 2 + 1, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  auto events = term_output_events(big, 9);
  ASSERT_EQ(events.size(), 3u);
  std::string joined;
  for (const auto& e : events) {
    const auto& out = std::get<Output>(e);
    EXPECT_EQ(out.shell, 9u);
    EXPECT_FALSE(out.data.empty());
    EXPECT_LE(out.data.size(), base64::encoded_size(kTermOutputMaxBytes));
    joined += base64::decode_canonical(out.data).value();
  }
  EXPECT_EQ(joined, big);
  EXPECT_EQ(std::get<Output>(events[0]).data.size(), 21848u);
  EXPECT_EQ(std::get<Output>(events[2]).data.size(), 4u);
}

TEST(ServerTerm, WritesShellOnlyWhenNumbered) {
  struct Case {
    ServerTerm event;
    const char* text;
  };
  const Case cases[] = {
      {Output{"aGk=", 0}, R"({"t":"term","op":"output","data":"aGk="})"},
      {Output{"aGk=", 4}, R"({"t":"term","op":"output","data":"aGk=","shell":4})"},
      {Exit{0, 0}, R"({"t":"term","op":"exit","code":0})"},
      {Exit{-1073741510, 2}, R"({"t":"term","op":"exit","code":-1073741510,"shell":2})"},
      {Exit{std::nullopt, 0}, R"({"t":"term","op":"exit","code":null})"},
  };
  for (const auto& c : cases) {
    ServerMsg m = c.event;
    EXPECT_EQ(server_msg_json(m), c.text);
    auto back = server_msg_from_json(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.message();
    EXPECT_EQ(*back, m) << c.text;
  }
}

}  // namespace
}  // namespace quelt::messages
