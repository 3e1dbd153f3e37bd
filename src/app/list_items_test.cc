#include "app/list_items.h"

#include <gtest/gtest.h>

#include <set>

#include "app/store_fakes_test.h"

namespace quelt::app {
namespace {

ConnectionEntry entry(std::string how, uint64_t secs, std::string device = "Pixel", std::string detail = "",
                      bool remote = false, uint64_t start = 1000) {
  ConnectionEntry e;
  e.device = std::move(device);
  e.how = std::move(how);
  e.detail = std::move(detail);
  e.secs = secs;
  e.remote = remote;
  e.start = start;
  return e;
}

TEST(ListItems, TimeAgoBoundaries) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "just now"},       {119, "just now"},        {120, "2 minutes ago"}, {7199, "119 minutes ago"},
      {7200, "2 hours ago"}, {172799, "47 hours ago"}, {172800, "2 days ago"}, {UINT64_MAX, ""},
  };
  for (const auto& [secs, want] : cases) {
    if (secs == UINT64_MAX) {
      EXPECT_EQ(format_time_ago(secs), std::to_string(UINT64_MAX / 86400) + " days ago");
      continue;
    }
    EXPECT_EQ(format_time_ago(secs), want) << secs;
  }
}

TEST(ListItems, HistoryDurations) {
  const std::pair<uint64_t, const char*> cases[] = {
      {59, "1 minute"},  {60, "1 minute"}, {61, "2 minutes"}, {3599, "60 minutes"}, {3600, "1 hour"},
      {5400, "2 hours"}, {5399, "1 hour"}, {86400, "1 day"},  {90000, "25 hours"},  {172800, "2 days"},
  };
  for (const auto& [secs, want] : cases) EXPECT_EQ(history_duration(secs), want) << secs;
}

TEST(ListItems, HistorySubtitleByKind) {
  struct Case {
    ConnectionEntry e;
    const char* subtitle;
    const char* icon;
    Role colour;
  };
  const Case cases[] = {
      {entry("guest", 59), "With a link · 1 minute", "link", Role::primary},
      {entry("guest", 0), "With a link", "link", Role::primary},
      {entry("token", 5400), "With the token · 2 hours", "key-round", Role::primary},
      {entry("refused", 600, "Pixel", "wrong token"), "Turned away · wrong token", "ban", Role::danger},
      {entry("tailnet", 172800, "atlas", "alice@example.com", true),
       "Your tailnet · from anywhere · alice@example.com · 2 days", "network", Role::success},
      {entry("passkey", 90000), "passkey · 25 hours", "network", Role::success},
      {entry("", 0), "", "network", Role::success},
      {entry("", 60, "", "", true), " · from anywhere · 1 minute", "network", Role::success},
      {entry("Guest", 61), "Guest · 2 minutes", "network", Role::success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e.how);
    Row row = render_history_row(c.e, 1000);
    EXPECT_EQ(row.kind, RowKind::icon);
    EXPECT_EQ(row.description, c.subtitle);
    EXPECT_EQ(row.icon, c.icon);
    EXPECT_EQ(row.tint, c.colour);
  }
}

TEST(ListItems, HistoryTitleAndAge) {
  Row row = render_history_row(entry("guest", 0, ""), 1000);
  EXPECT_EQ(row.title, "A browser");
  ASSERT_EQ(row.controls.size(), 1u);
  EXPECT_EQ(row.controls[0].kind, ControlKind::caption);
  EXPECT_EQ(row.controls[0].label, "Just now");
  EXPECT_EQ(row.controls[0].colour, Role::muted_foreground);
  row = render_history_row(entry("guest", 0, "<b>Pixel</b>", "", false, 1000), 1000 + 3 * 3600);
  EXPECT_EQ(row.title, "<b>Pixel</b>") << "names are passed on as they are";
  EXPECT_EQ(row.controls[0].label, "3 h ago");
  row = render_history_row(entry("guest", 0, "x", "", false, 5000), 1000);
  EXPECT_EQ(row.controls[0].label, "Just now") << "a start in the future";
}

TEST(ListItems, HistoryCollectsTheFirstInOrder) {
  std::vector<ConnectionEntry> many;
  for (int i = 0; i < 200; ++i) many.push_back(entry("guest", 0, "d" + std::to_string(i)));
  auto rows = history_rows_collect(many, 30, 2000);
  ASSERT_EQ(rows.size(), 30u);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].title, "d" + std::to_string(i));
  std::vector<ConnectionEntry> few{entry("token", 0, "c"), entry("refused", 0, "a"), entry("guest", 0, "b")};
  rows = history_rows_collect(few, 30, 2000);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].title, "c");
  EXPECT_EQ(rows[1].title, "a");
  EXPECT_EQ(rows[2].title, "b");
  EXPECT_TRUE(history_rows_collect(few, 0, 2000).empty());
}

std::vector<std::string> ids(const Row& row) {
  std::vector<std::string> out;
  for (const Control& c : row.controls) out.push_back(c.kind == ControlKind::spacer ? "<spacer>" : c.id);
  return out;
}

TEST(ListItems, ApprovalCard) {
  QuestionRow q{7, false, true, "Open the site [Yes, No]", {"Yes", "No"}};
  Row card = render_approval_card(q);
  EXPECT_EQ(card.kind, RowKind::stacked);
  EXPECT_EQ(card.icon, "globe");
  EXPECT_EQ(card.tint, Role::primary);
  EXPECT_EQ(card.title, "An agent asks to use this computer");
  EXPECT_EQ(card.description, "Open the site");
  EXPECT_EQ(ids(card), (std::vector<std::string>{"pick-7-Yes", "pick-7-No", "<spacer>", "deny"}));
  EXPECT_EQ(card.controls[0].label, "Yes");
  EXPECT_EQ(card.controls.back().label, "Deny");
  EXPECT_EQ(card.controls.back().style, Style::ghost);

  q = QuestionRow{12, false, true, "Sign in to mail.example [a] [b]", {}};
  card = render_approval_card(q);
  EXPECT_EQ(card.description, "Sign in to mail.example") << "cut at the first";
  EXPECT_EQ(ids(card), (std::vector<std::string>{"<spacer>", "deny"}));
  q.text = "Open the site[Yes]";
  EXPECT_EQ(render_approval_card(q).description, "Open the site[Yes]") << "only a space and a bracket cut";
  q.text = "";
  EXPECT_EQ(render_approval_card(q).description, "");
}

TEST(ListItems, ChatMessages) {
  Row own = render_chat_message(ChatLine{995, "ignored", true, "hello"}, 1000);
  EXPECT_EQ(own.kind, RowKind::bubble);
  EXPECT_EQ(own.title, "You · Just now");
  EXPECT_EQ(own.description, "hello");
  EXPECT_TRUE(own.at_end);
  Row other = render_chat_message(ChatLine{1000 - 600, "Ana", false, "<i>hi</i>"}, 1000);
  EXPECT_EQ(other.title, "Ana · 10 min ago");
  EXPECT_EQ(other.description, "<i>hi</i>");
  EXPECT_FALSE(other.at_end);
  EXPECT_EQ(render_chat_message(ChatLine{0, "", false, ""}, 1000).title, " · 16 min ago");
}

TEST(ListItems, FoldedLinesAreMutedNotes) {
  auto rows = render_rows_fold({"one", "", "three"});
  ASSERT_EQ(rows.size(), 3u);
  for (const Row& row : rows) EXPECT_EQ(row.kind, RowKind::note);
  EXPECT_EQ(rows[2].title, "three");
}

TEST(ListItems, LinkFormSwitches) {
  const std::pair<const char*, const char*> labels[] = {
      {"l-files", "Files"},
      {"l-clip", "Clipboard"},
      {"l-ask", "Ask me each time"},
      {"l-passkey", "Require a passkey"},
      {"l-tailnet", "Only on my Tailscale network"},
  };
  LinkFormOptions form;
  for (const auto& [id, label] : labels) {
    SCOPED_TRACE(id);
    auto row = link_form_switch(id, "why", form);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, label);
    EXPECT_EQ(row->description, "why");
    ASSERT_EQ(row->controls.size(), 1u);
    EXPECT_EQ(row->controls[0].id, id);
    EXPECT_EQ(row->controls[0].label, label);
    const bool was = row->controls[0].state == "on";
    LinkFormOptions before = form;
    EXPECT_TRUE(link_form_click(form, id, was ? "off" : "on"));
    EXPECT_NE(form, before);
    EXPECT_EQ(link_form_switch(id, "", form)->controls[0].state, was ? "off" : "on");
  }
  EXPECT_EQ(form, (LinkFormOptions{false, false, true, true, true}));
  EXPECT_FALSE(link_form_switch("make", "", form));
  EXPECT_FALSE(link_form_click(form, "make", "on"));
}

TEST(ListItems, CollectorsCopyInOrder) {
  std::vector<int> records{5, 2, 8, 1, 9, 4};
  EXPECT_EQ(collect_rows(records, [](int v) { return v > 3; }), (std::vector<int>{5, 8, 9, 4}));
  EXPECT_TRUE(collect_rows(records, [](int) { return false; }).empty());
  struct Named {
    std::string name;
    int n;
  };
  std::vector<Named> named{{"b", 1}, {"a", 2}};
  std::set<std::string> keys{"z", "y"};
  EXPECT_EQ(collect_texts(
                named, [](const Named& r) { return r.name; }, keys),
            (std::vector<std::string>{"b", "a", "y", "z"}));
}

TEST(ListItems, SettingsCloneIsAWholeCopy) {
  Settings settings;
  settings.name = "Studio";
  Settings copy = settings_clone(settings);
  EXPECT_EQ(copy, settings);
  settings.name = "Other";
  EXPECT_EQ(copy.name, "Studio");
}

TEST(ListItems, SnapshotCloneOutlivesTheStoresNextWrite) {
  store_fakes::FakeWorld world;
  auto store = world.make();
  HostSnapshot first;
  first.settings.name = "Studio";
  first.history.push_back(entry("guest", 60));
  store->apply_host_state(first);
  HostSnapshot copy = host_snapshot_clone(*store);
  EXPECT_EQ(copy, store->snapshot());
  HostSnapshot second = first;
  second.settings.name = "Den";
  second.history.clear();
  store->apply_host_state(second);
  EXPECT_EQ(copy.settings.name, "Studio");
  EXPECT_EQ(copy.history.size(), 1u);
}

}  // namespace
}  // namespace quelt::app
