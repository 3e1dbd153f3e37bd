#include "chats/claude_output.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "chats/home_path.h"

namespace quelt::chats {
namespace {

// HOME for one test, restored after it.
class HomeScope {
 public:
  explicit HomeScope(const char* home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (const char* up = std::getenv("USERPROFILE")) profile_ = up;
    ::unsetenv("USERPROFILE");
    if (home) {
      ::setenv("HOME", home, 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ~HomeScope() {
    if (old_) ::setenv("HOME", old_->c_str(), 1);
    if (profile_) ::setenv("USERPROFILE", profile_->c_str(), 1);
  }

 private:
  std::optional<std::string> old_, profile_;
};

TEST(JsonTextsTruncate, CutsAtCharacterBoundariesAndKeepsShape) {
  const std::string euro = "\u20AC";       // three bytes
  const std::string emoji = "\U0001F600";  // four bytes
  struct Case {
    std::string text;
    size_t kept;  // bytes kept before the ellipsis; npos: whole
  } cases[] = {
      {std::string(4000, 'a'), std::string::npos},
      {std::string(4001, 'a'), 4000},
      {std::string(3998, 'a') + euro, 3998},  // 4001 bytes ending in a three-byte character
      {std::string(3997, 'a') + euro, std::string::npos},
      {std::string(3999, 'a') + emoji, 3999},  // cut inside a four-byte character
      {std::string(3997, 'a') + emoji, 3997},
      {std::string(3996, 'a') + emoji, std::string::npos},
      {std::string(3998, 'a') + emoji + "b", 3998},
  };
  for (const auto& c : cases) {
    const Json out = json_texts_truncate(Json(c.text));
    const std::string expected = c.kept == std::string::npos ? c.text : c.text.substr(0, c.kept) + "\u2026";
    EXPECT_EQ(out.get<std::string>(), expected) << c.text.size();
  }
  const Json nested =
      Json::parse(R"({"z":[")" + std::string(4005, 'x') + R"(",1,true,null],"a":{"b":"short"},"n":2.5})");
  const Json cut = json_texts_truncate(nested);
  EXPECT_EQ(cut.dump(),
            R"({"z":[")" + std::string(4000, 'x') + "\u2026" + R"(",1,true,null],"a":{"b":"short"},"n":2.5})");
}

TEST(ChatToolInputSummary, FollowsTheTable) {
  HomeScope home("/home/me");
  struct Case {
    const char* tool;
    std::string input;
    std::string summary;
  } cases[] = {
      {"Bash", R"({"command":"cd x\r\nmake"})", "cd x"},
      {"Bash", R"({"command":"\nls"})", ""},
      {"Bash", R"({"cmd":"ls"})", ""},
      {"Read", R"({"offset":1})", ""},
      {"Read", R"({"notebook_path":"/home/me/n.ipynb"})", "~/n.ipynb"},
      {"Edit", R"({"file_path":"/home/me/src/main.rs","notebook_path":"/x"})", "~/src/main.rs"},
      {"Write", R"({"file_path":"/home/meg/x"})", "/home/meg/x"},
      {"Grep", R"({"pattern":"main","path":"/home/me/src"})", "main in ~/src"},
      {"Glob", R"({"pattern":"*.cc"})", "*.cc"},
      {"Glob", R"({"path":"/tmp"})", " in /tmp"},
      {"Task", R"({"description":"look around","prompt":"p"})", "look around"},
      {"Agent", R"({"description":"d"})", "d"},
      {"WebFetch", R"({"url":"https://example.org/a"})", "https://example.org/a"},
      {"WebSearch", R"({"query":"weather"})", "weather"},
      {"TodoWrite", R"({"todos":[]})", "Update the plan"},
      {"TodoWrite", R"(7)", "Update the plan"},
      {"Bash", R"("ls")", ""},
      {"mcp__x__y", R"({"a":"","b":"later"})", ""},
      {"mcp__x__y", R"({"a":1,"b":"text"})", "text"},
      {"bash", R"({"command":"ls","z":"first"})", "ls"},  // not the Bash row: first string field
      {"Other", R"([1,"x"])", ""},
      {"Bash", R"({"command":")" + std::string(201, 'c') + R"("})", std::string(200, 'c') + "\u2026"},
      {"Bash", R"({"command":")" + std::string(200, 'c') + R"("})", std::string(200, 'c')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chat_tool_input_summary(c.tool, Json::parse(c.input)), c.summary) << c.tool << " " << c.input;
  }
  // 200 characters counted as characters, not bytes.
  std::string wide;
  for (int i = 0; i < 201; ++i) wide += "\u00E9";
  EXPECT_EQ(chat_tool_input_summary("Bash", Json{{"command", wide}}), wide.substr(0, 400) + "\u2026");
}

TEST(ChatTildePath, ComparesWholeComponents) {
  {
    HomeScope home("/home/me");
    EXPECT_EQ(chat_tilde_path("/home/me"), "~/");
    EXPECT_EQ(chat_tilde_path("/home/me/src/main.rs"), "~/src/main.rs");
    EXPECT_EQ(chat_tilde_path("/home/meg/x"), "/home/meg/x");
    EXPECT_EQ(chat_tilde_path("relative/x"), "relative/x");
    EXPECT_EQ(path_display_home("/home/me"), "~");
    EXPECT_EQ(path_display_home("/home/me/Documents/site"), "~/Documents/site");
    EXPECT_EQ(path_display_home("/srv/site"), "/srv/site");
    EXPECT_EQ(path_display_home("/home/me/\xff"), "~/\uFFFD");
  }
  {
    HomeScope home("/home/me/");
    EXPECT_EQ(path_display_home("/home/me/a"), "~/a");
  }
  {
    HomeScope home(nullptr);
    EXPECT_EQ(chat_tilde_path("/home/me/a"), "/home/me/a");
    EXPECT_EQ(path_display_home("/home/me"), "/home/me");
  }
}

TEST(ChatAssistantBlock, MakesItems) {
  struct Case {
    const char* block;
    const char* item;  // null: nothing
  } cases[] = {
      {R"({"type":"text","text":" hi "})", R"({"kind":"text","text":" hi "})"},
      {R"({"type":"text","text":" \n "})", nullptr},
      {R"({"type":"text"})", nullptr},
      {R"({"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ls -l"}})",
       R"({"kind":"tool","tool":"t1","name":"Bash","summary":"ls -l","input":{"command":"ls -l"}})"},
      {R"({"type":"tool_use","name":"Bash"})",
       R"({"kind":"tool","tool":null,"name":"Bash","summary":"","input":null})"},
      {R"({"type":"tool_use","name":"TodoWrite"})",
       R"({"kind":"tool","tool":null,"name":"TodoWrite","summary":"Update the plan","input":null})"},
      {R"({"type":"tool_use","id":"t"})", nullptr},
      {R"({"type":"thinking","thinking":"x"})", nullptr},
  };
  for (const auto& c : cases) {
    auto item = chat_claude_assistant_block(Json::parse(c.block));
    if (c.item == nullptr) {
      EXPECT_FALSE(item) << c.block;
    } else {
      ASSERT_TRUE(item) << c.block;
      EXPECT_EQ(item->dump(), Json::parse(c.item).dump());
    }
  }
}

TEST(ChatToolResult, JoinsBlocksAndCuts) {
  EXPECT_EQ(chat_tool_result_text(Json::parse(
                R"([{"type":"text","text":"a"},{"type":"image","source":{}},{"type":"other","text":"no"}])")),
            "a\n[image]");
  EXPECT_EQ(chat_tool_result_text(Json(std::string(4100, 'r'))), std::string(4000, 'r') + "\u2026");
  EXPECT_EQ(chat_tool_result_text(Json(5)), "");
  EXPECT_EQ(
      chat_tool_result_item(Json::parse(R"({"type":"tool_result","tool_use_id":"t","is_error":true,"content":"x"})"))
          .dump(),
      R"({"kind":"toolResult","tool":"t","error":true,"text":"x"})");
  EXPECT_EQ(chat_tool_result_item(Json::parse(R"({"type":"tool_result","is_error":"yes"})")).dump(),
            R"({"kind":"toolResult","tool":null,"error":false,"text":""})");
}

TEST(ChatClaudeInit, ReadsAccountAndModels) {
  struct Case {
    const char* response;
    bool signed_in;
    std::optional<std::string> account, plan, version;
  } cases[] = {
      {R"({"account":{"apiProvider":"bedrock"}})", true, std::nullopt, "bedrock", std::nullopt},
      {R"({"account":{}})", false, std::nullopt, std::nullopt, std::nullopt},
      {R"({})", false, std::nullopt, std::nullopt, std::nullopt},
      {R"({"account":{"email":"me@example.org"}})", true, "me@example.org", std::nullopt, std::nullopt},
      {R"({"account":{"apiKeySource":"env"}})", true, std::nullopt, std::nullopt, std::nullopt},
      {R"({"account":{"apiProvider":"firstParty","subscriptionType":"max"},"claude_code_version":"2.1"})", true,
       std::nullopt, "max", "2.1"},
      {R"({"account":{"apiProvider":"vertex","subscriptionType":"team"},"claude_code_version":""})", true, std::nullopt,
       "team", std::nullopt},
      {R"({"account":"me"})", false, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    messages::ChatProvider p;
    chat_claude_init(p, Json::parse(c.response));
    EXPECT_EQ(p.signed_in, c.signed_in) << c.response;
    EXPECT_EQ(p.account, c.account) << c.response;
    EXPECT_EQ(p.plan, c.plan) << c.response;
    EXPECT_EQ(p.version, c.version) << c.response;
    EXPECT_EQ(p.error.has_value(), !c.signed_in) << c.response;
    if (!c.signed_in) {
      EXPECT_EQ(*p.error, "Claude Code isn't signed in here. Run `claude auth login` in the Terminal.");
    }
  }
  messages::ChatProvider p;
  p.models = {{"old", "Old", std::nullopt}};
  chat_claude_init(p, Json::parse(R"({"account":{"email":"a@b"},"models":[
      {"value":"opus","displayName":"Opus","description":"big"},{"value":""},{"displayName":"x"},
      {"value":"haiku","displayName":"","description":""}]})"));
  ASSERT_EQ(p.models.size(), 2u);
  EXPECT_EQ(p.models[0], (messages::ChatModelOption{"opus", "Opus", "big"}));
  EXPECT_EQ(p.models[1], (messages::ChatModelOption{"haiku", "haiku", std::nullopt}));
}

TEST(ChatLimitsCollect, WalksTheTableInOrder) {
  const Json usage = Json::parse(R"({"rate_limits":{
      "seven_day_sonnet":{"utilization":3,"resets_at":"2026-01-01T00:00:00Z"},
      "five_hour":{"utilization_precise":null,"utilization":40},
      "seven_day":{"utilization_precise":12.5,"utilization":12,"resets_at":5},
      "seven_day_opus":"no"}})");
  const auto limits = chat_limits_collect(usage);
  ASSERT_EQ(limits.size(), 2u);
  EXPECT_EQ(limits[0], (messages::ChatLimit{"Weekly", 12.5, std::nullopt}));
  EXPECT_EQ(limits[1], (messages::ChatLimit{"Weekly Sonnet", 3, "2026-01-01T00:00:00Z"}));
  EXPECT_TRUE(chat_limits_collect(Json::parse(R"({"rate_limits":[]})")).empty());
  // An entry with neither reading is no limit (and no read past its members).
  EXPECT_EQ(
      chat_claude_rate_limit(Json::parse(R"({"rate_limits":{"five_hour":{"resets_at":"soon"}}})"), kRateLimitRows[0]),
      std::nullopt);
  EXPECT_TRUE(chat_limits_collect(Json()).empty());
}

}  // namespace
}  // namespace quelt::chats
