#include "app/activity_pages.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/list_items.h"
#include "app/page_shapes.h"
#include "state/connlog.h"

namespace quelt::app {

namespace {

// A row holding only what sits at its end.
Row end_row(Control control) { return plain_row({spacer(), std::move(control)}); }

Control with_id(Control c, std::string id) {
  c.id = std::move(id);
  return c;
}

Control styled(Control c, std::string icon) {
  c.icon = std::move(icon);
  return c;
}

Control recorded(ActivityActions& actions, Control control, ActivityClick click) {
  actions.add(control.id, std::move(click));
  return control;
}

// The History page's way to the whole connection log, handed to the
// system's program for it; the Connected page's leads to the History page.
Row open_log_row(std::string label, ActivityClick click, ActivityActions& actions) {
  return end_row(
      recorded(actions, styled(button("open-log", std::move(label), Style::ghost), "file-text"), std::move(click)));
}

Section messages_section(const HostSnapshot& s, const ChatView& chat, ActivityActions& actions) {
  const bool anyone = !s.viewers.empty();
  std::vector<Row> rows;
  if (s.messages.empty()) {
    rows.push_back(empty_note(anyone ? "No messages yet. Viewers can write from the chat button in their toolbar."
                                     : "No messages yet."));
  } else {
    Row log;
    log.id = "chat-log";
    log.kind = RowKind::list;
    log.max_rem = kChatLogRem;
    for (const auto& message : s.messages) log.items.push_back(render_chat_message(message, s.now));
    log.at_end = s.messages.size() != chat.seen;
    rows.push_back(std::move(log));
  }
  Control input = text_input("chat-input", chat.input, "Message everyone viewing\u2026");
  input.enabled = anyone;
  Control send = styled(button("send", "Send"), "send");
  send.enabled = anyone;
  Row composer = plain_row({std::move(input), recorded(actions, std::move(send), ChatSendClick{})});
  composer.id = "composer";
  rows.push_back(std::move(composer));
  const bool managed = s.policies.contains("privacy");
  const bool missing = privacy_screen_missing(s);
  rows.push_back(setting_row(
      "Privacy screen",
      setting_note_managed("Blank this screen and block its keyboard and mouse until everyone leaves.", managed) +
          (missing ? std::string(kPrivacyScreenMissing) : std::string()),
      {recorded(actions, toggle("privacy-now", "Privacy screen", s.privacy_on, anyone && !managed && !missing),
                PrivacyNowClick{})}));
  return section("Messages", std::move(rows));
}

}  // namespace

Page connected_page(const HostSnapshot& s, const ChatView& chat, ActivityActions& actions) {
  Page page = page_frame("Connected", "Who's viewing this computer, who's asking to, and who was here.");
  const bool asking = s.settings.ask_guests || s.settings.ask_everyone;
  if (asking || !s.pending.empty()) {
    std::vector<Row> rows;
    render_waiting_requests(s.pending, rows, actions.items);
    if (rows.empty())
      rows.push_back(empty_note("Nobody is waiting. Whoever asks to connect shows here, to let in or turn away."));
    page.sections.push_back(section("Waiting to connect", std::move(rows)));
  }
  std::vector<Row> viewers;
  render_list_rows(s.viewers, viewers, actions.items);
  if (viewers.empty()) viewers.push_back(empty_note("Nobody is connected right now."));
  page.sections.push_back(section("Connected now", std::move(viewers)));
  if (s.viewers.size() >= 2) {
    page.sections.push_back(card(
        {end_row(recorded(actions, button("end-all", "End every session", Style::danger), AppJob{Disconnect{}}))}));
  }
  page.sections.push_back(messages_section(s, chat, actions));
  std::vector<Row> recent = history_rows_collect(s.history, kRecentRows, s.now);
  if (recent.empty()) recent.push_back(empty_note("No connections yet."));
  page.sections.push_back(section("Recent", std::move(recent)));
  page.sections.push_back(card({open_log_row("Open the full history", OpenHistoryClick{}, actions)}));
  if (!s.status) page.sections.push_back(card({empty_note("Quelt isn't running, so nobody can connect.")}));
  return page;
}

namespace {

// What the card says of its link: to send it, or, once someone opened it,
// that it has done its work.
Row link_card_row(const HostSnapshot& s, const MadeLink& made) {
  const bool used =
      !made.hash.empty() && std::find(s.used_links.begin(), s.used_links.end(), made.hash) != s.used_links.end();
  if (!used) return setting_row("Send this link", made.text, {});
  return setting_row("This link has been used", "Someone opened it on their device. For anyone else, make a new link.",
                     {});
}

}  // namespace

Page invite_page(const HostSnapshot& s, const InviteForm& form, ActivityActions& actions) {
  Page page = page_frame("Invite someone",
                         "Send a link to one person. It works once, on one device, for as long as you choose.");
  if (form.made) {
    Row card_row = plain_row({qr_code("link-qr", form.made->url, 148)});
    card_row.id = "link-card";
    page.sections.push_back(card(
        {std::move(card_row), link_card_row(s, *form.made), plain_row({with_id(mono_text(form.made->url), "link-url")}),
         plain_row({recorded(actions, styled(button("copy-link", "Copy"), "copy"), CopyLinkClick{form.made->url}),
                    recorded(actions, button("done-link", "Done", Style::ghost), DoneLinkClick{})})}));
  }
  std::vector<Row> rows;
  rows.push_back(setting_row("They can", "Use: the mouse and keyboard too. Watch: see the screen only.",
                             {recorded(actions, chips("what", {"Use it", "Only watch"}, form.control ? 0 : 1),
                                       FormChipClick{FormChipClick::Field::control, form.control ? 0u : 1u, 2})}));
  std::vector<std::string> durations;
  for (const auto& d : kLinkDurations) durations.emplace_back(d.label);
  rows.push_back(
      setting_row("For", "From when they open the link.",
                  {recorded(actions, chips("grant", durations, form.duration),
                            FormChipClick{FormChipClick::Field::duration, form.duration, kLinkDurations.size()})}));
  if (form.more_options) {
    const struct {
      const char* id;
      const char* description;
    } switches[] = {
        {"l-files", "Send files here and download from here."},
        {"l-clip", "Copy and paste both ways."},
        {"l-ask", "You allow each connection, here or from the notification area."},
        {"l-passkey", "Face ID, Touch ID or a security key, on every connection."},
        {"l-tailnet", "Off: it works from any network, end-to-end encrypted."},
    };
    for (const auto& sw : switches) {
      if (std::string_view(sw.id) == "l-tailnet" && !tailnet_address(s)) continue;
      if (auto row = link_form_switch(sw.id, sw.description, form.options)) {
        actions.add(sw.id, FormSwitchClick{});
        rows.push_back(std::move(*row));
      }
    }
  }
  Control more = disclosure_button("more-options", "More options", form.more_options);
  Control make = styled(button("make", "Create link", Style::primary), "link");
  const auto links = s.policies.find("links");
  make.enabled = s.status && !form.making && (links == s.policies.end() || links->second == "on");
  if (form.making) make.state = "loading";
  if (make.enabled) actions.add(make.id, MakeLinkClick{});
  rows.push_back(plain_row({recorded(actions, std::move(more), MoreOptionsClick{}), spacer(), std::move(make)}));
  page.sections.push_back(section("New link", std::move(rows)));

  std::vector<Row> passes;
  render_revocable_rows(s.devices, s.now, passes, actions.items);
  if (passes.empty()) passes.push_back(empty_note("Nobody has access through a link right now."));
  page.sections.push_back(section("Who has access", std::move(passes)));
  if (!s.devices.empty()) {
    page.sections.push_back(
        card({end_row(recorded(actions, button("revoke-all", "Cut off everyone\u2026", Style::danger),
                               AskFirstClick{ConfirmKind::revoke_all}))}));
  }
  return page;
}

Page history_page(const HostSnapshot& s, ActivityActions& actions) {
  Page page = page_frame("History", "Every session and every refused attempt, newest first.");
  std::vector<Row> rows = history_rows_collect(s.history, kHistoryRows, s.now);
  if (rows.empty()) rows.push_back(empty_note("No connections yet."));
  page.sections.push_back(card(std::move(rows)));
  page.sections.push_back(card({open_log_row("Open the full log", OpenFileClick{connlog_path().string()}, actions)}));
  return page;
}

Page history_page(const HostSnapshot& s) {
  ActivityActions dropped;
  return history_page(s, dropped);
}

}  // namespace quelt::app
