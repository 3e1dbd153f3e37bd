#include "app/activity_pages.h"
#include "app/page_check.h"
#include "app/page_testing.h"

#include <gtest/gtest.h>

#include <optional>

namespace quelt::app {
namespace {

bool has_note(const Page& page, std::string_view text) {
  for (const auto& s : page.sections) {
    for (const auto& r : s.rows) {
      if (r.kind == RowKind::note && r.title == text) return true;
    }
  }
  return false;
}

HostSnapshot running() {
  HostSnapshot s;
  s.status = Status{};
  s.status->url = "http://127.0.0.1:8080";
  s.now = 2'000'000'000;
  return s;
}

ConnectionEntry entry(uint64_t start) {
  ConnectionEntry e;
  e.device = "Pixel " + std::to_string(start);
  e.how = "guest";
  e.start = start;
  return e;
}

TEST(ConnectedPage, WaitingSectionByAskingAndRequests) {
  struct Case {
    bool ask_guests, ask_everyone;
    size_t pending;
    bool section, note;
  };
  const Case cases[] = {
      {false, false, 0, false, false}, {true, false, 0, true, true}, {false, true, 0, true, true},
      {false, false, 1, true, false},  {true, true, 2, true, false},
  };
  for (const auto& c : cases) {
    HostSnapshot s = running();
    s.settings.ask_guests = c.ask_guests;
    s.settings.ask_everyone = c.ask_everyone;
    for (size_t i = 0; i < c.pending; ++i) s.pending.push_back({i + 7, "Ann"});
    ActivityActions actions;
    const Page page = connected_page(s, {}, actions);
    const Section* waiting = find_section(page, "WAITING TO CONNECT");
    EXPECT_EQ(waiting != nullptr, c.section) << c.ask_guests << c.ask_everyone << c.pending;
    // Shown while asking is on: it never asks to turn asking on.
    EXPECT_EQ(has_note(page, "Nobody is waiting. Whoever asks to connect shows here, to let in or turn away."), c.note);
    if (c.pending > 0) {
      EXPECT_NE(actions.items.find("allow-7"), nullptr);
      EXPECT_NE(find_row_by_id(page, "request-7"), nullptr);
    }
  }
}

TEST(ConnectedPage, ViewersChatAndPrivacy) {
  struct Case {
    size_t viewers;
    bool privacy_managed;
    bool end_all, enabled, privacy_enabled;
    const char* empty_note;
  };
  const Case cases[] = {
      {0, false, false, false, false, "No messages yet."},
      {1, false, false, true, true, "No messages yet. Viewers can write from the chat button in their toolbar."},
      {2, false, true, true, true, "No messages yet. Viewers can write from the chat button in their toolbar."},
      {2, true, true, true, false, "No messages yet. Viewers can write from the chat button in their toolbar."},
  };
  for (const auto& c : cases) {
    HostSnapshot s = running();
    for (size_t i = 0; i < c.viewers; ++i) s.viewers.push_back({i + 1, "Viewer " + std::to_string(i)});
    if (c.privacy_managed) s.policies["privacy"] = "off";
    ActivityActions actions;
    const Page page = connected_page(s, {"typed", 0}, actions);
    SCOPED_TRACE(std::to_string(c.viewers) + (c.privacy_managed ? " managed" : ""));
    EXPECT_EQ(find_control(page, "end-all") != nullptr, c.end_all);
    EXPECT_EQ(has_note(page, "Nobody is connected right now."), c.viewers == 0);
    EXPECT_TRUE(has_note(page, c.empty_note));
    const Control* input = find_control(page, "chat-input");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->state, "typed");
    EXPECT_EQ(input->enabled, c.enabled);
    EXPECT_EQ(find_control(page, "send")->enabled, c.enabled);
    const Control* privacy = find_control(page, "privacy-now");
    ASSERT_NE(privacy, nullptr);
    EXPECT_EQ(privacy->enabled, c.privacy_enabled);
    const Section* messages = find_section(page, "MESSAGES");
    ASSERT_NE(messages, nullptr);
    const std::string& description = messages->rows.back().description;
    EXPECT_EQ(description.ends_with(" Managed by your organization."), c.privacy_managed) << description;
    for (size_t i = 0; i < c.viewers; ++i) EXPECT_NE(actions.items.find("end-" + std::to_string(i + 1)), nullptr);
  }
}

TEST(ConnectedPage, TheLogGoesToItsEndOnlyWhenTheCountChanged) {
  HostSnapshot s = running();
  s.viewers.push_back({1, "Ann"});
  s.messages = {{s.now - 10, "Ann", false, "hello"}, {s.now - 5, "", true, "hi"}};
  for (const auto& [seen, at_end] : std::vector<std::pair<uint64_t, bool>>{{0, true}, {1, true}, {2, false}}) {
    ActivityActions actions;
    const Page page = connected_page(s, {"", seen}, actions);
    const Row* log = find_row_by_id(page, "chat-log");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->kind, RowKind::list);
    EXPECT_EQ(log->items.size(), 2u);
    EXPECT_EQ(log->items[1].description, "hi");
    EXPECT_DOUBLE_EQ(log->max_rem, 320.0 / 14);
    EXPECT_EQ(log->at_end, at_end) << seen;
  }
}

TEST(ConnectedPage, RecentHistoryAndTheHostOff) {
  HostSnapshot s = running();
  for (uint64_t i = 0; i < 31; ++i) s.history.push_back(entry(s.now - 100 - i));
  ActivityActions actions;
  Page page = connected_page(s, {}, actions);
  const Section* recent = find_section(page, "RECENT");
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(recent->rows.size(), 30u);
  EXPECT_EQ(find_control(page, "open-log")->label, "Open the full history");
  EXPECT_FALSE(has_note(page, "Quelt isn't running, so nobody can connect."));

  HostSnapshot off;
  page = connected_page(off, {}, actions);
  EXPECT_TRUE(has_note(page, "No connections yet."));
  EXPECT_TRUE(has_note(page, "Nobody is connected right now."));
  EXPECT_EQ(page.sections.back().rows.back().title, "Quelt isn't running, so nobody can connect.");
}

TEST(HistoryPage, TheHundredNewestAndTheButton) {
  HostSnapshot s = running();
  for (uint64_t i = 0; i < 150; ++i) s.history.push_back(entry(s.now - 100 - i));
  Page page = history_page(s);
  ASSERT_EQ(page.sections.size(), 2u);
  EXPECT_TRUE(page.sections[0].heading.empty());
  ASSERT_EQ(page.sections[0].rows.size(), 100u);
  EXPECT_EQ(page.sections[0].rows[0].title, s.history[0].device);
  EXPECT_EQ(page.sections[0].rows[99].title, s.history[99].device);
  EXPECT_EQ(find_control(page, "open-log")->label, "Open the full log");

  page = history_page(HostSnapshot{});
  ASSERT_EQ(page.sections[0].rows.size(), 1u);
  EXPECT_EQ(page.sections[0].rows[0].title, "No connections yet.");
  EXPECT_NE(find_control(page, "open-log"), nullptr);
}

TEST(InvitePage, CreateLinkByHostAndPolicy) {
  struct Case {
    bool host;
    std::optional<std::string> links;
    bool making;
    bool enabled;
  };
  const Case cases[] = {
      {true, std::nullopt, false, true}, {true, "on", false, true},           {true, "off", false, false},
      {true, "", false, false},          {false, std::nullopt, false, false}, {true, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    HostSnapshot s = c.host ? running() : HostSnapshot{};
    if (c.links) s.policies["links"] = *c.links;
    InviteForm form;
    form.making = c.making;
    ActivityActions actions;
    const Page page = invite_page(s, form, actions);
    const Control* make = find_control(page, "make");
    ASSERT_NE(make, nullptr);
    EXPECT_EQ(make->enabled, c.enabled) << c.host << (c.links ? *c.links : "none") << c.making;
    EXPECT_EQ(make->state == "loading", c.making);
    // The form still shows and can be changed with the host off.
    EXPECT_TRUE(find_control(page, "grant")->enabled);
  }
}

TEST(InvitePage, TheTailnetSwitchOnlyForAnHttpsAddress) {
  const std::pair<const char*, bool> cases[] = {
      {"http://192.168.1.20:8080", false},
      {"https://host.tail1.ts.net", true},
      {"https://", true},
      {"https:/", false},
  };
  for (const auto& [url, shown] : cases) {
    HostSnapshot s = running();
    s.status->url = url;
    InviteForm form;
    form.more_options = true;
    ActivityActions actions;
    const Page page = invite_page(s, form, actions);
    EXPECT_EQ(find_control(page, "l-tailnet") != nullptr, shown) << url;
    EXPECT_NE(find_control(page, "l-files"), nullptr);
    form.more_options = false;
    EXPECT_EQ(find_control(invite_page(s, form, actions), "l-files"), nullptr);
  }
}

TEST(InvitePage, ChipsLinkCardAndPasses) {
  HostSnapshot s = running();
  InviteForm form;
  ActivityActions actions;
  Page page = invite_page(s, form, actions);
  const Control* grant = find_control(page, "grant");
  ASSERT_EQ(grant->options.size(), 5u);
  EXPECT_TRUE(grant->options[2].chosen);
  EXPECT_EQ(grant->options[2].label, "1 day");
  EXPECT_TRUE(find_control(page, "what")->options[0].chosen);
  EXPECT_TRUE(has_note(page, "Nobody has access through a link right now."));
  EXPECT_EQ(find_control(page, "revoke-all"), nullptr);
  EXPECT_EQ(find_control(page, "link-qr"), nullptr);

  form.control = false;
  form.duration = 3;
  form.made = MadeLink{"http://127.0.0.1:8080/#l=abc", "Works on one device, within 15 minutes.", ""};
  s.devices.push_back({"p1", "Pixel", "view only", s.now + 7200, false});
  page = invite_page(s, form, actions);
  EXPECT_TRUE(find_control(page, "what")->options[1].chosen);
  EXPECT_TRUE(find_control(page, "grant")->options[3].chosen);
  const Control* qr = find_control(page, "link-qr");
  ASSERT_NE(qr, nullptr);
  EXPECT_EQ(qr->state, form.made->url);
  EXPECT_EQ(qr->side, 148);
  EXPECT_NE(find_control(page, "copy-link"), nullptr);
  EXPECT_NE(find_control(page, "done-link"), nullptr);
  EXPECT_EQ(find_control(page, "revoke-all")->label, "Cut off everyone\u2026");
  EXPECT_NE(find_row_by_id(page, "pass-p1"), nullptr);
  EXPECT_NE(actions.items.find("revoke-p1"), nullptr);
  // The card comes before the form.
  EXPECT_EQ(page.sections[0].rows[0].id, "link-card");
  EXPECT_EQ(page.sections[0].rows[1].title, "Send this link");

  // Once the link was opened the card says it has done its work.
  form.made->hash = "h1";
  s.used_links = {"h0"};
  EXPECT_EQ(invite_page(s, form, actions).sections[0].rows[1].title, "Send this link") << "another link's use";
  s.used_links = {"h0", "h1"};
  const Page used = invite_page(s, form, actions);
  EXPECT_EQ(used.sections[0].rows[1].title, "This link has been used");
  EXPECT_NE(find_control(used, "copy-link"), nullptr) << "still there to copy";
}

}  // namespace
}  // namespace quelt::app

namespace quelt::app {
namespace {

// Each control the three pages draw reaches its table and each entry has
// its control: viewers waiting and connected, chat, a link made, passes.
TEST(ActivityPages, EveryControlHasItsClickAndEveryClickItsControl) {
  HostSnapshot s = running();
  s.settings.ask_everyone = true;
  s.viewers = {{1, "Ann on Firefox"}, {2, "Bob on Safari"}};
  s.history = {entry(1'999'999'500), entry(1'999'999'000)};
  s.devices.push_back({"p1", "Pixel", "view only", s.now + 7200, false});
  InviteForm form;
  form.made = MadeLink{"http://127.0.0.1:8080/#l=abc", "Works on one device, within 15 minutes.", ""};
  auto check = [](const char* which, const Page& page, const ActivityActions& actions) {
    auto handled = actions.ids();
    handled.merge(actions.items.ids());
    EXPECT_EQ(page_check(page, handled), std::vector<std::string>{}) << which;
  };
  for (bool empty : {true, false}) {
    HostSnapshot shown = empty ? running() : s;
    ActivityActions connected, invite, history;
    check("connected", connected_page(shown, ChatView{}, connected), connected);
    check("invite", invite_page(shown, empty ? InviteForm{} : form, invite), invite);
    check("history", history_page(shown, history), history);
  }
}

}  // namespace
}  // namespace quelt::app
