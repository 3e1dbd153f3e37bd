#include "app/support_screen.h"

namespace quelt::app {

namespace {

Row with_id(std::string id, Row row) {
  row.id = std::move(id);
  return row;
}

std::vector<Row> list_rows(const SupportSnapshot& seen, const std::optional<std::string>& no_code,
                           ClickTable<SupportClick>& clicks) {
  std::vector<Row> rows;
  // Without a code the link still works; the person is told why, and what to do.
  if (no_code) {
    rows.push_back(with_id("no-code", icon_row("circle-alert", Role::warning, "No code right now",
                                               "The support service gave none (" + *no_code +
                                                   "). Send the link instead, or try New code in a moment.",
                                               {})));
  }
  if (!seen.live) {
    rows.push_back(with_id("starting", empty_note("Starting\u2026")));
    return rows;
  }
  // A host here can use its display whenever it has one: these rows say
  // what is missing, and no settings page could grant it.
  if (!seen.screen_ok) {
    rows.push_back(with_id("screen-missing",
                           icon_row("monitor", Role::warning, "Screen sharing isn't available",
                                    "Your helper can't see this screen: Quelt has no display it can capture.", {})));
  }
  if (!seen.input_ok) {
    rows.push_back(with_id(
        "input-missing", icon_row("mouse-pointer-click", Role::warning, "Remote control isn't available",
                                  "Your helper can't use the mouse and keyboard: Quelt can't replay input here.", {})));
  }
  for (const auto& [id, who] : seen.pending) {
    const std::string n = std::to_string(id);
    clicks.add("deny-" + n, support_click::Decide{id, false});
    clicks.add("allow-" + n, support_click::Decide{id, true});
    rows.push_back(with_id(
        "request-" + n,
        icon_row("hand", Role::primary, who, "Someone wants to connect",
                 {group({button("deny-" + n, "Don't allow"), button("allow-" + n, "Allow", Style::primary)})})));
  }
  for (size_t i = 0; i < seen.helpers.size(); ++i) {
    const std::string n = std::to_string(i);
    clicks.add("end-" + n, support_click::EndHelpers{});
    rows.push_back(with_id("helper-" + n, icon_row("monitor-smartphone", Role::success, seen.helpers[i],
                                                   "Helping you now", {button("end-" + n, "End")})));
  }
  if (seen.pending.empty() && seen.helpers.empty()) {
    rows.push_back(with_id(
        "waiting", icon_row("loader-circle", Role::muted_foreground,
                            "Waiting for your helper\u2026 You'll be asked before they can see anything.", "", {})));
  }
  return rows;
}

}  // namespace

SupportScreen support_screen(const SupportViewState& state) {
  SupportScreen s;
  s.title = state.seen.helpers.empty() ? "Get help with this computer" : "You're being helped";
  if (!state.seen.helpers.empty()) {
    s.subtitle = "They see this screen while they help. End it here whenever you like.";
  } else {
    s.subtitle = state.code ? "Read the code to the person helping you (they type it at " + state.site +
                                  "/help), or send them the link."
                            : std::string("Send the link to the person helping you.");
  }
  s.card_is_code = state.code.has_value();
  s.card_label = s.card_is_code ? "YOUR CODE" : "YOUR LINK";
  s.card_value = s.card_is_code ? *state.code : state.link;
  Control copy_code = button("copy-code", "Copy code");
  copy_code.icon = "copy";
  Control copy_link = button("copy-link", "Copy link");
  copy_link.icon = "link";
  Control renew = button("new-code", "New code");
  renew.icon = "refresh-cw";
  if (s.card_is_code) {
    s.buttons.push_back(std::move(copy_code));
    s.clicks.add("copy-code", support_click::CopyCode{});
  }
  s.buttons.push_back(std::move(copy_link));
  s.clicks.add("copy-link", support_click::CopyLink{});
  s.buttons.push_back(std::move(renew));
  s.clicks.add("new-code", support_click::NewCode{});
  s.list = card(list_rows(state.seen, state.code ? std::nullopt : state.no_code, s.clicks));
  s.stop = button("stop", "Stop sharing", Style::danger);
  s.clicks.add("stop", support_click::Stop{});
  s.stop.icon = "power";
  s.footnote = "Stopping ends the session and removes everything it used.";
  return s;
}

}  // namespace quelt::app
