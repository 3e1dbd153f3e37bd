// Snapshot lines over trees of the test's own, refs and the snapshot list.
#include "computer/elements.h"

#include <gtest/gtest.h>

#include <set>

#include "base/text.h"

namespace quelt::computer {
namespace {

UiNode node(std::string role, std::optional<std::string> name = std::nullopt, std::vector<UiNode> children = {}) {
  UiNode n;
  n.role = std::move(role);
  n.name = std::move(name);
  n.children = std::move(children);
  return n;
}

UiNode acting(UiNode n, size_t ref) {
  n.ref = ref;
  return n;
}

std::string text_of(const std::vector<UiNode>& roots, std::string_view find = "", size_t max_lines = 400,
                    const std::vector<SizedDisplay>& displays = {}, bool several = false) {
  return elements_tree_read(elements_find(elements_flatten(roots), find), "k3f9", max_lines, displays, several).lines;
}

TEST(ElementLines, WhichNodesMakeLines) {
  struct Case {
    const char* what;
    std::vector<UiNode> roots;
    std::string lines;
  };
  const Case cases[] = {
      {"a button's own label is dropped",
       {node("window", "W", {acting(node("button", "OK", {node("text", "OK")}), 0)})},
       "window \"W\"\n  button \"OK\" @k3f9:e1\n"},
      {"an unnamed group leaves its buttons at its depth",
       {node("window", std::nullopt,
             {node("group", std::nullopt, {acting(node("button", "A"), 0), acting(node("button", "B"), 1)})})},
       "window\n  button \"A\" @k3f9:e1\n  button \"B\" @k3f9:e2\n"},
      {"a named group holding them comes first, the buttons one deeper",
       {node("window", std::nullopt,
             {node("group", "Tools", {acting(node("button", "A"), 0), acting(node("button", "B"), 1)})})},
       "window\n  group \"Tools\"\n    button \"A\" @k3f9:e1\n    button \"B\" @k3f9:e2\n"},
      {"a named group holding nothing kept gives no line",
       {node("window", std::nullopt, {node("group", "Empty", {node("image"), node("text", " ")})})},
       "window\n"},
      {"named containers nest",
       {node(
           "window", std::nullopt,
           {node("group", "Outer", {node("panel", std::nullopt, {node("group", "Inner", {node("heading", "Hi")})})})})},
       "window\n  group \"Outer\"\n    group \"Inner\"\n      heading \"Hi\"\n"},
      {"a text unlike its parent's name stays, and so does one with children",
       {node("window", std::nullopt,
             {acting(node("link", "Read more", {node("text", "more"), node("text", "Other")}), 0),
              node("text", "Hello", {node("text", "Deep")})})},
       "window\n  link \"Read more\" @k3f9:e1\n    text \"Other\"\n  text \"Hello\"\n    text \"Deep\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.roots), c.lines) << c.what;
}

TEST(ElementLines, ValuesStatesAndQuoting) {
  auto with = [](std::string role, std::optional<std::string> name, std::optional<std::string> value, auto&& change) {
    UiNode n = node(std::move(role), std::move(name));
    n.value = std::move(value);
    change(n);
    return n;
  };
  auto none = [](UiNode&) {};
  struct Case {
    UiNode n;
    std::string line;
  };
  const Case cases[] = {
      {with("checkbox", "Remember", "1", none), "checkbox \"Remember\" checked"},
      {with("checkbox", "Remember", "0", none), "checkbox \"Remember\""},
      {with("checkbox", "Remember", "2", none), "checkbox \"Remember\" mixed"},
      {with("radio", "Large", "2", none), "radio \"Large\" = \"2\""},
      {with("tab", "Main", "1", none), "tab \"Main\" checked"},
      {with("textfield", "To", "a \"b\"\n  c", none), "textfield \"To\" = \"a \\\"b\\\" c\""},
      {with("textfield", "Long", std::string(90, 'v'), none),
       "textfield \"Long\" = \"" + std::string(80, 'v') + "\u2026\""},
      {with("passwordfield", "PIN", "1234", [](UiNode& n) { n.password = true; }),
       "passwordfield \"PIN\" (password, hidden)"},
      {with("button", "Go", std::nullopt, [](UiNode& n) { n.enabled = false, n.focused = true; }),
       "button \"Go\" disabled focused"},
      {with("list", std::nullopt, std::nullopt, [](UiNode& n) { n.truncated = true; }), "list \u2026"},
      {with("text", std::string(150, 'x'), std::nullopt, none), "text \"" + std::string(100, 'x') + "\u2026\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of({c.n}), c.line + "\n");  // a root always makes a line
  }
}

TEST(ElementLines, FindKeepsMatchesWithTheirAncestors) {
  const std::vector<UiNode> roots = {
      node("window", "Mail",
           {node("group", "Compose",
                 {acting(node("textfield", "To"), 0), node("group", "Bar", {acting(node("button", "Send now"), 1)})}),
            acting(node("button", "Cancel"), 2)})};
  EXPECT_EQ(text_of(roots, "  SEND "),
            "window \"Mail\"\n  group \"Compose\"\n    group \"Bar\"\n      button \"Send now\" @k3f9:e1\n");
  EXPECT_EQ(text_of(roots, "   "), text_of(roots));
  EXPECT_EQ(text_of(roots, "nothing like it"), "");
}

TEST(ElementLines, TheLineLimitAndRefsOnlyForWrittenLines) {
  struct Case {
    std::optional<uint64_t> asked;
    size_t limit;
  };
  for (const auto& c : {Case{std::nullopt, 400}, Case{5, 20}, Case{100000, 2000}, Case{450, 450}}) {
    EXPECT_EQ(elements_max_lines(c.asked), c.limit);
  }
  std::vector<UiNode> buttons;
  for (size_t i = 0; i < 449; ++i) buttons.push_back(acting(node("button", "B" + std::to_string(i)), i));
  const std::vector<UiNode> roots = {node("window", std::nullopt, std::move(buttons))};
  const auto lines = elements_flatten(roots);
  ASSERT_EQ(lines.size(), 450u);
  const auto out = elements_tree_read(lines, "k3f9", elements_max_lines(std::nullopt), {}, false);
  EXPECT_EQ(out.left_out, 50u);
  ASSERT_EQ(out.refs.size(), 399u);
  EXPECT_EQ(out.refs.back()->name, "B398");
  EXPECT_NE(out.lines.find("button \"B398\" @k3f9:e399\n"), std::string::npos);
  EXPECT_EQ(out.lines.find("B399"), std::string::npos);
}

TEST(ElementLines, PositionsInScreenshotPixels) {
  DisplayDesc left{.id = 1, .width = 2560, .height = 1600, .x = 0, .y = 0, .points_width = 2560, .points_height = 1600};
  DisplayDesc right{
      .id = 2, .width = 1920, .height = 1080, .x = 2560, .y = 0, .points_width = 1920, .points_height = 1080};
  const std::vector<SizedDisplay> both = {{left, 1280, 800}, {right, 1920, 1080}};
  auto at = [](double x, double y, double w, double h) {
    UiNode n = node("button");
    n.bounds = UiBounds{x, y, w, h};
    return n;
  };
  struct Case {
    UiNode n;
    bool several;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {at(100, 200, 40, 20), false, "at 60,105"},  {at(100, 200, 40, 20), true, "at 60,105 d1"},
      {at(2550, 0, 40, 20), true, "at 10,10 d2"},   // the centre decides
      {at(2540, 0, 40, 20), true, "at 0,10 d2"},    // left edge inclusive
      {at(4460, 0, 40, 20), true, std::nullopt},    // right edge exclusive
      {at(100, 1590, 10, 20), true, std::nullopt},  // below the first, beside the second
      {node("button"), true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(element_position_text(both, c.several, c.n), c.text);
  UiNode shown = acting(at(100, 200, 40, 20), 0);
  shown.name = "Save";
  EXPECT_EQ(text_of({shown}, "", 400, both, true), "button \"Save\" @k3f9:e1 at 60,105 d1\n");
}

TEST(ElementRefs, ParsingAndLabels) {
  struct Case {
    const char* text;
    std::optional<RefText> ref;
  };
  const Case cases[] = {
      {"@k3f9:e2", RefText{"k3f9", 2}},
      {"k3f9:e2", RefText{"k3f9", 2}},
      {"@@k3f9:e2", RefText{"k3f9", 2}},
      {"@k3f9:e+2", RefText{"k3f9", 2}},
      {"@k3f9:e18446744073709551615", RefText{"k3f9", 18446744073709551615u}},
      {"@k3f9:e18446744073709551616", {}},
      {"@k3f9:e0", {}},
      {"@:e2", {}},
      {"@k3f9:x2", {}},
      {"@k3f9:e2x", {}},
      {"@k3f9:e", {}},
      {"@k3f9:e+", {}},
      {"@k3f9:e-2", {}},
      {"k3f9", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto got = elements_ref_parse(c.text);
    ASSERT_EQ(got.ok(), c.ref.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->snapshot, c.ref->snapshot) << c.text;
      EXPECT_EQ(got->number, c.ref->number) << c.text;
    } else {
      EXPECT_EQ(got.message(), text::debug_quote(c.text) + " isn't a ref: use one from snapshot, like @k3f9:e12.");
    }
  }
  EXPECT_EQ(element_label("button", std::string("Save")), "button \"Save\"");
  EXPECT_EQ(element_label("button", std::nullopt), "the button");
  EXPECT_EQ(element_label("text", std::string(70, 'y')), "text \"" + std::string(60, 'y') + "\u2026\"");
}

TEST(ElementRefs, ThreeSnapshotsPerActorSixteenInAll) {
  AgentServices services;
  auto record = [&services](const std::string& id, const std::string& actor) {
    SnapshotRecord r{id, actor, "Form", {}, 42};
    r.refs.push_back(
        std::make_shared<const RefTarget>(RefTarget{"button", "OK", UiElement("b", "/p"), false, false, false}));
    services.snapshots->store(std::move(r));
  };
  const AgentCall owner, other{.grant_id = "g1"};
  for (const char* id : {"aaaa", "bbbb", "cccc"}) record(id, "owner");
  record("gggg", "g1");
  ASSERT_TRUE(elements_ref_resolve(services, owner, "@aaaa:e1"));
  record("dddd", "owner");
  auto gone = elements_ref_resolve(services, owner, "@aaaa:e1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.message(),
            "Snapshot aaaa is gone (only your last 3 are kept). Take a new snapshot. Nothing was done.");
  auto kept = elements_ref_resolve(services, owner, "bbbb:e1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->app, "Form");
  EXPECT_EQ(kept->pid, 42u);
  EXPECT_EQ(kept->target->name, "OK");
  EXPECT_EQ(elements_ref_resolve(services, owner, "@bbbb:e2").message(),
            "Snapshot bbbb has no element e2. Nothing was done.");
  // Actors never see each other's snapshots.
  EXPECT_FALSE(elements_ref_resolve(services, other, "@bbbb:e1"));
  EXPECT_TRUE(elements_ref_resolve(services, other, "@gggg:e1"));
  // Other actors fill the list up to 16; then the oldest goes, whoever made it.
  for (int i = 0; i < 12; ++i) record("x" + std::to_string(100 + i), "a" + std::to_string(i));
  EXPECT_TRUE(elements_ref_resolve(services, other, "@gggg:e1"));
  record("last", "a99");
  EXPECT_FALSE(elements_ref_resolve(services, owner, "@bbbb:e1"));
  EXPECT_TRUE(elements_ref_resolve(services, other, "@gggg:e1"));
}

TEST(ElementRefs, IdsAreFourLettersOfTheAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = elements_id_new();
    ASSERT_EQ(id.size(), 4u);
    EXPECT_EQ(id.find_first_not_of("abcdefghijkmnpqrstuvwxyz23456789"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_GT(seen.size(), 150u);  // 2^20 ids: repeats among 200 are rare
}

TEST(ElementRefs, ReadAllowedForOwnerAndGrants) {
  const AgentCall owner, limited{.grant_id = "g", .apps = std::vector<std::string>{"gedit", "firefox"}};
  const AgentCall any{.grant_id = "g"};
  EXPECT_TRUE(agent_read_allowed(owner, "keepassxc", "KeePassXC"));
  EXPECT_EQ(agent_read_allowed(any, "keepassxc", "KeePassXC").message(),
            "KeePassXC is protected: agents don't read it. Ask the person with request_help.");
  EXPECT_TRUE(agent_read_allowed(any, "gedit", "Text Editor"));
  EXPECT_TRUE(agent_read_allowed(limited, "gedit", "Text Editor"));
  EXPECT_EQ(agent_read_allowed(limited, "Gedit", "Text Editor").message(), "This agent only sees gedit, firefox.");
}

}  // namespace
}  // namespace quelt::computer
