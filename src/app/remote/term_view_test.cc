#include "app/remote/term_view.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "app/remote/term_rows.h"
#include "base/base64.h"
#include "json/record.h"
#include "messages/client_msg.h"

namespace quelt::app::remote {
namespace {

using json = nlohmann::ordered_json;

struct Term {
  std::vector<json> sent;
  std::string clipboard;
  // What went out, as the wire carries it.
  TermView view{[this](messages::ClientTerm msg) {
                  sent.push_back(json::parse(quelt::json::to_json(messages::ClientMsg(std::move(msg)))));
                },
                [this] { return clipboard; }};

  std::vector<json> take() { return std::exchange(sent, {}); }
  void output(std::string_view bytes) { view.on_host_message(messages::term::Output{base64::encode(bytes), 0}); }
  // The bytes of every "input" sent since the last take, one string each.
  std::vector<std::string> inputs() {
    std::vector<std::string> out;
    for (const json& m : take()) {
      EXPECT_EQ(m["op"], "input");
      out.push_back(base64::decode_canonical(m["data"].get<std::string>()).value_or("<bad>"));
    }
    return out;
  }
};

TEST(TermFit, SizesFromThePanesPixels) {
  struct Row {
    double w, h;
    TermSize want;
  };
  const Row rows[] = {
      {656, 420, {81, 24}},       {800, 300, {100, 16}},
      {100, 40, {10, 3}},         {0, 0, {10, 3}},
      {-50, -50, {10, 3}},        {std::numeric_limits<double>::quiet_NaN(), 300, {10, 16}},
      {1e9, 1e9, {65535, 65535}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + " x " + std::to_string(r.h));
    EXPECT_EQ(term_fit(r.w, r.h), r.want);
  }
}

TEST(TermViewFit, TheFirstFitOpensEvenAtTwentyFourByEighty) {
  Term t;
  EXPECT_EQ(t.view.rows(), 24);
  EXPECT_EQ(t.view.cols(), 80);
  EXPECT_FALSE(t.view.open());
  // 80 columns: 16 + 80 * 7.83 = 642.4; 24 rows: 12 + 24 * 17 = 420.
  t.view.fit_size(643, 420);
  EXPECT_EQ(t.take(), std::vector<json>{json::parse(R"({"t":"term","op":"open","cols":80,"rows":24,"shell":0})")});
  EXPECT_TRUE(t.view.open());
  // The same size again costs nothing and sends nothing.
  t.view.fit_size(643, 425);
  EXPECT_TRUE(t.take().empty());
  t.view.fit_size(800, 300);
  EXPECT_EQ(t.take(), std::vector<json>{json::parse(R"({"t":"term","op":"resize","cols":100,"rows":16})")});
  EXPECT_EQ(t.view.screen().rows(), 16);
  EXPECT_EQ(t.view.screen().cols(), 100);
  EXPECT_EQ(t.sent.size(), 0u);
}

TEST(TermViewFit, KeysInTheirOrder) {
  Term t;
  t.view.fit_size(656, 420);
  ASSERT_EQ(t.sent.size(), 1u);
  EXPECT_EQ(t.sent[0].dump(), R"({"t":"term","op":"open","cols":81,"rows":24,"shell":0})");
}

TEST(TermViewFit, AfterAnExitTheGridsResizeAndNothingGoesOut) {
  Term t;
  t.view.fit_size(656, 420);
  t.take();
  t.view.on_host_message(messages::term::Exit{0, 0});
  EXPECT_FALSE(t.view.open());
  t.view.fit_size(800, 300);
  EXPECT_TRUE(t.take().empty());
  EXPECT_EQ(t.view.rows(), 16);
  EXPECT_EQ(t.view.screen().rows(), 16);
  t.view.fit_size(656, 420);  // never opened again
  EXPECT_TRUE(t.take().empty());
  // Keys still go out: the host ignores them.
  EXPECT_TRUE(t.view.key_down({.name = "a", .text = "a"}));
  EXPECT_EQ(t.inputs(), std::vector<std::string>{"a"});
  // And closing sends nothing, as nothing is open.
  t.view.close();
  EXPECT_TRUE(t.take().empty());
}

TEST(TermViewMessages, ExitCodes) {
  for (const std::optional<int32_t> code :
       {std::optional<int32_t>(1), std::optional<int32_t>(-1), std::optional(std::numeric_limits<int32_t>::max()),
        std::optional(std::numeric_limits<int32_t>::min()), std::optional<int32_t>()}) {
    SCOPED_TRACE(code ? std::to_string(*code) : "none");
    Term t;
    t.view.fit_size(656, 420);
    t.view.on_host_message(messages::term::Exit{code, 0});
    ASSERT_TRUE(t.view.exit());
    EXPECT_EQ(t.view.exit()->code, code);
    EXPECT_FALSE(t.view.open());
  }
  EXPECT_EQ(term_exit_text({0}), "The shell ended (0).");
  EXPECT_EQ(term_exit_text({-1}), "The shell ended (-1).");
  EXPECT_EQ(term_exit_text({}), "The shell ended.");
}

TEST(TermViewMessages, OutputFeedsTheScreenAndBadOutputIsDropped) {
  Term t;
  t.view.fit_size(656, 420);
  t.take();
  t.output("hello");
  EXPECT_EQ(t.view.screen().row_text(0), "hello");
  for (const char* bad : {"!!!", "eA", "eA==="}) {
    SCOPED_TRACE(bad);
    t.view.on_host_message(messages::term::Output{bad, 0});
    EXPECT_EQ(t.view.screen().row_text(0), "hello");
    EXPECT_EQ(t.view.screen().cursor_col(), 5);
    EXPECT_FALSE(t.view.exit());
  }
  // A title changes nothing on the screen.
  t.output("\x1b]0;owned\x07!");
  EXPECT_EQ(t.view.screen().row_text(0), "hello!");
  EXPECT_TRUE(t.take().empty());
}

TEST(TermViewKeys, KeysAndPastesGoOutAsInput) {
  Term t;
  t.view.fit_size(656, 420);
  t.take();
  EXPECT_TRUE(t.view.key_down({.name = "c", .text = "\x03", .ctrl = true}));
  EXPECT_TRUE(t.view.key_down({.name = "up"}));
  t.output("\x1b[?1h");
  EXPECT_TRUE(t.view.key_down({.name = "up"}));
  EXPECT_TRUE(t.view.key_down({.name = "1", .text = "1", .ctrl = true}));  // nothing sent, but consumed
  EXPECT_FALSE(t.view.key_down({.name = "q", .ctrl = true, .shift = true, .platform = true}));
  EXPECT_EQ(t.inputs(), (std::vector<std::string>{"\x03", "\x1b[A", "\x1bOA"}));

  t.clipboard = "a\r\nb\nc";
  EXPECT_TRUE(t.view.key_down({.name = "v", .ctrl = true, .shift = true, .platform = true}));
  t.output("\x1b[?2004h");
  t.view.paste();
  t.clipboard.clear();
  t.view.paste();
  EXPECT_EQ(t.inputs(), (std::vector<std::string>{"a\rb\rc", "\x1b[200~a\rb\rc\x1b[201~", "\x1b[200~\x1b[201~"}));
  t.output("\x1b[?2004l");
  t.view.paste();
  const auto sent = t.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dump(), R"({"t":"term","op":"input","data":""})");
}

TEST(TermViewClose, SendsCloseOnlyWhileOpen) {
  Term t;
  t.view.close();
  EXPECT_TRUE(t.take().empty());
  t.view.fit_size(656, 420);
  t.take();
  t.view.close();
  EXPECT_EQ(t.take(), std::vector<json>{json::parse(R"({"t":"term","op":"close"})")});
  EXPECT_FALSE(t.view.open());
  t.view.close();
  EXPECT_TRUE(t.take().empty());
}

TEST(TermViewScreen, KeepsScrollbackAndBringsItBackWhenTaller) {
  Term t;
  t.view.fit_size(656, 12 + 3 * 17);  // 3 rows
  for (int i = 0; i < 5; ++i) t.output("line" + std::to_string(i) + "\r\n");
  EXPECT_EQ(t.view.screen().row_text(0), "line3");
  EXPECT_EQ(t.view.screen().scrollback_lines(), 3u);
  t.view.fit_size(656, 12 + 6 * 17);
  EXPECT_EQ(t.view.screen().row_text(0), "line0");
  EXPECT_EQ(t.view.screen().row_text(4), "line4");
}

}  // namespace
}  // namespace quelt::app::remote
