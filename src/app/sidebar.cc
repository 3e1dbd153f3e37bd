#include "app/sidebar.h"

#include "app/root_view.h"
#include "update/version.h"

namespace quelt::app {

namespace {

// The pages with an entry of their own; History lights Connected, Teams & SSO lights Settings.
constexpr uint8_t kEntryPages[] = {0, 1, 2, 3, 5, 6};

uint8_t entry_of(uint8_t page) {
  if (page == 4) return 1;
  if (page == 7) return 6;
  return page;
}

uint64_t unseen_messages(const std::vector<ChatLine>& history, uint64_t seen) {
  if (seen > history.size()) return 0;
  uint64_t n = 0;
  for (size_t i = static_cast<size_t>(seen); i < history.size(); ++i) n += history[i].mine ? 0 : 1;
  return n;
}

void state_word(const Store& store, SidebarModel& m) {
  const HostSnapshot& s = store.snapshot();
  if (!store.has_snapshot()) {
    m.state = "Checking\u2026";
    m.state_colour = Role::muted_foreground;
  } else if (!s.status) {
    m.state = "Off";
    m.state_colour = Role::danger;
  } else if (!s.viewers.empty()) {
    m.state = "In use";
    m.state_colour = Role::primary;
  } else if ((s.status->screen_recording || s.status->capturing) && s.status->accessibility) {
    m.state = "Ready";
    m.state_colour = Role::success;
  } else {
    m.state = "Needs attention";
    m.state_colour = Role::warning;
  }
}

UpdateBlock update_block(const Store& store, const std::optional<std::string>& refusal, const std::string& version) {
  UpdateBlock u;
  if (refusal) {
    u.refusal = refusal;
    u.line = "Quelt " + version;
    return u;
  }
  const auto& latest = store.update_version();
  if (latest && update::version_is_newer(*latest, version)) {
    u.button_id = "update";
    u.installs = true;
    u.icon = "download";
    u.busy = store.installing_update();
    u.label = u.busy ? "Updating\u2026" : "Update to " + *latest;
    u.line = "You have " + version;
    return u;
  }
  u.button_id = "check-updates";
  u.icon = "refresh-cw";
  u.busy = store.checking_for_updates();
  u.label = u.busy ? "Checking\u2026" : "Check for updates";
  u.line = "Quelt " + version;
  if (u.busy) return u;
  if (store.update_check_failed()) {
    u.line += " \u00b7 couldn't check";
  } else if (latest) {
    u.line += " \u00b7 up to date";
  }
  return u;
}

}  // namespace

SidebarModel sidebar_model(const QueltApp& app, const std::optional<std::string>& refusal, const std::string& version) {
  SidebarModel m;
  const Store& store = app.store();
  const HostSnapshot& s = store.snapshot();
  state_word(store, m);
  const bool screen = app.showing_screen();
  for (uint8_t page : kEntryPages) {
    SidebarEntry e;
    e.page = page;
    e.label = std::string(kPages[page].label);
    e.icon = std::string(kPages[page].icon);
    e.id = "nav-" + e.label;
    e.highlighted = !screen && entry_of(app.page()) == page;
    if (page == kConnectedPage) {
      e.badge = s.viewers.size() + s.pending.size() + unseen_messages(s.messages, app.messages_seen());
    } else if (page == kAgentsPage) {
      e.badge = s.questions.size();
    }
    m.entries.push_back(std::move(e));
  }
  const std::optional<size_t> shown = app.selected_screen();
  for (size_t i = 0; i < app.screen_count(); ++i) {
    const OpenScreen& o = app.screen(i);
    m.screens.push_back(SidebarScreen{"screen-" + std::to_string(i), o.name(), o.live(), shown == i});
  }
  m.update = update_block(store, refusal, version);
  return m;
}

}  // namespace quelt::app
