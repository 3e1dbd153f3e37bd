#include "messages/chats.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "messages/client_msg.h"
#include "messages/server_msg.h"

namespace quelt::messages {
namespace {

json::Any any(std::string_view text) { return json::Any::from_text(text).value(); }

TEST(ClientChat, DecodesByNameOrPlace) {
  using namespace client_chat;
  struct Case {
    const char* text;
    ClientChat want;
  };
  const Case cases[] = {
      {R"({"t":"chats","op":"providers"})", Providers{false}},
      {R"({"t":"chats","op":"providers","refresh":true})", Providers{true}},
      {R"({"t":"chats","op":"list","id":"ignored"})", List{}},
      {R"({"t":"chats","op":1})", List{}},
      {R"({"t":"chats","op":"start","provider":"claude","text":"fix it"})",
       Start{"claude", "", std::nullopt, std::nullopt, "fix it", std::nullopt}},
      {R"({"t":"chats","op":"start","provider":"claude","text":"x","cwd":"~/src","model":"default",)"
       R"("mode":"plan","req":4294967295})",
       Start{"claude", "~/src", "default", "plan", "x", 4294967295u}},
      {R"({"t":"chats","op":"start","provider":"claude","text":"x","req":null,"model":null})",
       Start{"claude", "", std::nullopt, std::nullopt, "x", std::nullopt}},
      {R"({"t":"chats","op":"send","id":3,"text":"more"})", Send{3, "more"}},
      {R"({"t":"chats","op":4,"id":18446744073709551615})", Interrupt{18446744073709551615u}},
      {R"({"t":"chats","op":"answer","id":1,"request":"r1","allow":true})",
       Answer{1, "r1", true, std::nullopt, std::nullopt}},
      {R"({"t":"chats","op":"answer","id":1,"request":"r1","allow":false,"answers":null,"note":"no"})",
       Answer{1, "r1", false, std::nullopt, "no"}},
      {R"({"t":"chats","op":"answer","id":1,"request":"r1","allow":true,"answers":{"q":["a",2],"b":1.5}})",
       Answer{1, "r1", true, any(R"({"q":["a",2],"b":1.5})"), std::nullopt}},
      {R"({"t":"chats","op":"answer","id":1,"request":"r1","allow":true,"answers":42})",
       Answer{1, "r1", true, any("42"), std::nullopt}},
      {R"({"t":"chats","op":"history","id":2})", History{2}},
      {R"({"t":"chats","op":"close","id":2})", Close{2}},
      {R"({"t":"chats","op":8,"id":2,"mode":"acceptEdits"})", Configure{2, "acceptEdits", std::nullopt}},
      // Array form: trailing optional keys may be left off.
      {R"(["chats","providers"])", Providers{false}},
      {R"(["chats","list"])", List{}},
      {R"(["chats","start","claude","",null,null,"go"])",
       Start{"claude", "", std::nullopt, std::nullopt, "go", std::nullopt}},
      {R"(["chats",3,7,"t"])", Send{7, "t"}},
      {R"(["chats","answer",1,"r",false])", Answer{1, "r", false, std::nullopt, std::nullopt}},
      {R"(["chats","configure",1])", Configure{1, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto r = client_msg_from_json(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.message();
    ASSERT_TRUE(std::holds_alternative<ClientChat>(*r)) << c.text;
    EXPECT_EQ(std::get<ClientChat>(*r), c.want) << c.text;
  }
}

TEST(ClientChat, RefusalsNameTheProblem) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"t":"chats","op":"providers","refresh":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"t":"chats","op":"providers","refresh":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"t":"chats","op":"providers","refresh":null})", "invalid type: null, expected a boolean"},
      {R"({"t":"chats","op":"start","provider":"claude","text":"x","req":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"t":"chats","op":"start","provider":"claude","text":"x","req":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"t":"chats","op":"start","provider":"claude","text":"x","cwd":null})",
       "invalid type: null, expected a string"},
      {R"({"t":"chats","op":"start","text":"x"})", "missing field `provider`"},
      {R"({"t":"chats","op":"send","id":3})", "missing field `text`"},
      {R"({"t":"chats","op":"send","id":3.0,"text":"x"})", "invalid type: floating point `3.0`, expected u64"},
      {R"({"t":"chats","op":"answer","id":1,"request":"r"})", "missing field `allow`"},
      {R"({"t":"chats","op":"close","id":1,"id":2})", "duplicate field `id`"},
      {R"({"t":"chats","op":9})", "invalid value: integer `9`, expected variant index 0 <= i < 9"},
      {R"({"t":"chats","op":"stop"})",
       "unknown variant `stop`, expected one of `providers`, `list`, `start`, `send`, `interrupt`, "
       "`answer`, `history`, `close`, `configure`"},
      {R"({"t":"chats","op":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"t":"chats"})", "missing field `op`"},
      {R"(["chats","list",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["chats","start","claude"])", "invalid length 4, expected struct variant ClientChat::Start with 6 elements"},
      {R"(["chats","send",1,"a","b"])", "invalid length 3, expected 2 elements in sequence"},
  };
  for (const auto& c : cases) {
    auto r = client_msg_from_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message(), c.error) << c.text;
  }
}

TEST(ClientChat, EveryRequestWritesBothTagsAndReadsBack) {
  using namespace client_chat;
  const ClientChat msgs[] = {
      Providers{true},
      List{},
      Start{"claude", "~", "opus", "auto", "hello", 5},
      Start{"claude", "", std::nullopt, std::nullopt, "x", std::nullopt},
      Send{1, "s"},
      Interrupt{2},
      Answer{3, "req-1", true, any(R"({"b":[1,{"c":null}],"a":-5})"), std::nullopt},
      Answer{3, "req-1", false, std::nullopt, "not now"},
      History{4},
      Close{5},
      Configure{6, "plan", std::nullopt},
  };
  for (const auto& c : msgs) {
    ClientMsg m = c;
    std::string text = json::to_json(m);
    EXPECT_EQ(text.rfind(R"({"t":"chats","op":")", 0), 0u) << text;
    auto back = client_msg_from_json(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.message();
    EXPECT_EQ(*back, m) << text;
  }
}

ChatProvider not_installed() {
  ChatProvider p;
  p.id = "claude";
  p.name = "Claude Code";
  p.error = "Claude Code isn't installed on this computer.";
  return p;
}

TEST(ServerChat, WritesEveryKeyInTableOrder) {
  using namespace server_chat;
  ChatProvider ready{"claude",
                     "Claude Code",
                     true,
                     "2.0.1",
                     true,
                     "me@example.com",
                     "max",
                     std::nullopt,
                     {{"opus", "Opus", "Most capable"}, {"haiku", "Haiku", std::nullopt}},
                     {{"5-hour", 42, "3pm"}}};
  ChatSummary chat{0, "claude", "Fix the build", "~", std::nullopt, "default", "idle", 1765000000000};
  struct Case {
    ServerChat event;
    std::string text;
  };
  const Case cases[] = {
      {Providers{{not_installed()}},
       R"({"t":"chats","op":"providers","providers":[{"id":"claude","name":"Claude Code","installed":false,)"
       R"("version":null,"signedIn":false,"account":null,"plan":null,)"
       R"("error":"Claude Code isn't installed on this computer.","models":[],"limits":[]}]})"},
      {Providers{{ready}},
       R"({"t":"chats","op":"providers","providers":[{"id":"claude","name":"Claude Code","installed":true,)"
       R"("version":"2.0.1","signedIn":true,"account":"me@example.com","plan":"max","error":null,)"
       R"("models":[{"value":"opus","name":"Opus","description":"Most capable"},)"
       R"({"value":"haiku","name":"Haiku","description":null}],)"
       R"("limits":[{"name":"5-hour","used":42.0,"resets":"3pm"}]}]})"},
      {List{}, R"({"t":"chats","op":"list","chats":[]})"},
      {List{{chat}},
       R"({"t":"chats","op":"list","chats":[{"id":0,"provider":"claude","title":"Fix the build","cwd":"~",)"
       R"("model":null,"mode":"default","state":"idle","updated":1765000000000}]})"},
      {Started{7, std::nullopt}, R"({"t":"chats","op":"started","id":7,"req":null})"},
      {Started{7, 3}, R"({"t":"chats","op":"started","id":7,"req":3})"},
      {Event{7, any(R"({"kind":"note","text":"hi","n":4})")},
       R"({"t":"chats","op":"event","id":7,"event":{"kind":"note","text":"hi","n":4}})"},
      {History{7, {any(R"({"kind":"result","ok":true,"error":null,"ms":1200,"n":1})")}},
       R"({"t":"chats","op":"history","id":7,"events":[{"kind":"result","ok":true,"error":null,"ms":1200,"n":1}]})"},
      {Resync{}, R"({"t":"chats","op":"resync"})"},
      {Limits{{{"Weekly", 0.5, std::nullopt}, {"Weekly Opus", 1e21, "Mon"}}},
       R"({"t":"chats","op":"limits","limits":[{"name":"Weekly","used":0.5,"resets":null},)"
       R"({"name":"Weekly Opus","used":1e21,"resets":"Mon"}]})"},
  };
  for (const auto& c : cases) {
    ServerMsg m = c.event;
    EXPECT_EQ(server_msg_json(m), c.text);
    auto back = server_msg_from_json(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.message();
    EXPECT_EQ(*back, m) << c.text;
  }
}

TEST(ServerChat, UsedThatIsNotFiniteIsWrittenAsNull) {
  ServerMsg m = ServerChat{server_chat::Limits{{{"5-hour", std::numeric_limits<double>::infinity(), std::nullopt}}}};
  EXPECT_EQ(server_msg_json(m),
            R"({"t":"chats","op":"limits","limits":[{"name":"5-hour","used":null,"resets":null}]})");
}

}  // namespace
}  // namespace quelt::messages
