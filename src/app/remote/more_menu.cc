#include "app/remote/more_menu.h"

#include "app/remote/remote_view.h"

namespace quelt::app::remote {

namespace {

// One row of the menu: when it shows and how it looks for a snapshot.
struct Row {
  MenuAction action;
  bool (*shown)(const MenuSnapshot&);
  MenuItem (*look)(const MenuSnapshot&);
};

bool always(const MenuSnapshot&) { return true; }

MenuItem check(MenuAction a, const char* label, bool on) { return {a, label, "", true, on, true}; }
MenuItem with_icon(MenuAction a, std::string label, const char* icon) {
  return {a, std::move(label), icon, false, false, true};
}

constexpr Row kRows[] = {
    {MenuAction::sharp, always, [](const MenuSnapshot& s) { return check(MenuAction::sharp, "Sharp text", s.sharp); }},
    {MenuAction::send_files, always,
     [](const MenuSnapshot&) { return with_icon(MenuAction::send_files, "Send files\u2026", "folder"); }},
    {MenuAction::send_folder, always,
     [](const MenuSnapshot&) { return with_icon(MenuAction::send_folder, "Send a folder\u2026", "folder"); }},
    {MenuAction::fetch_files, always,
     [](const MenuSnapshot&) { return with_icon(MenuAction::fetch_files, "Get files from there\u2026", "download"); }},
    {MenuAction::mic, always,
     [](const MenuSnapshot& s) { return MenuItem{MenuAction::mic, "Microphone", "mic", true, s.mic, s.offers_mic}; }},
    {MenuAction::capture_mouse, always,
     [](const MenuSnapshot& s) {
       return check(MenuAction::capture_mouse, "Capture the mouse (games) \u00b7 Ctrl+Alt+Esc releases",
                    s.pointer_captured);
     }},
    // This computer's key in the swap is Super.
    {MenuAction::swap, always, [](const MenuSnapshot& s) { return check(MenuAction::swap, "Super as Ctrl", s.swap); }},
    {MenuAction::sas, [](const MenuSnapshot& s) { return s.host_windows; },
     [](const MenuSnapshot&) { return MenuItem{MenuAction::sas, "Send Ctrl+Alt+Delete", "", false, false, true}; }},
    {MenuAction::none, always, [](const MenuSnapshot&) { return MenuItem{}; }},
    {MenuAction::fit, [](const MenuSnapshot& s) { return s.offers_fit; },
     [](const MenuSnapshot& s) { return check(MenuAction::fit, "Fit its desktop to this window", s.fit); }},
    {MenuAction::extend, [](const MenuSnapshot& s) { return s.owner && s.offers_extend; },
     [](const MenuSnapshot& s) { return check(MenuAction::extend, "Use this window as another display", s.extended); }},
    {MenuAction::privacy, [](const MenuSnapshot& s) { return s.owner && s.offers_privacy; },
     [](const MenuSnapshot& s) {
       return MenuItem{MenuAction::privacy, "Privacy mode (blank its screen)", "eye-off", true, s.privacy, true};
     }},
    {MenuAction::record, [](const MenuSnapshot& s) { return s.owner && s.offers_record; },
     [](const MenuSnapshot& s) {
       return with_icon(MenuAction::record, s.recording ? "Stop recording" : "Record this session", "video");
     }},
    {MenuAction::none, always, [](const MenuSnapshot&) { return MenuItem{}; }},
    {MenuAction::open_browser, always,
     [](const MenuSnapshot&) { return with_icon(MenuAction::open_browser, "Open in the browser", "external-link"); }},
    {MenuAction::update, [](const MenuSnapshot& s) { return s.owner && s.update_version.has_value(); },
     [](const MenuSnapshot& s) {
       return with_icon(MenuAction::update, "Update Quelt there to " + s.update_version.value_or(""), "download");
     }},
    {MenuAction::restart_quelt, [](const MenuSnapshot& s) { return s.owner && s.offers_restart; },
     [](const MenuSnapshot&) { return with_icon(MenuAction::restart_quelt, "Restart Quelt there", "rotate-cw"); }},
    {MenuAction::restart_computer, [](const MenuSnapshot& s) { return s.owner && s.offers_restart; },
     [](const MenuSnapshot&) { return with_icon(MenuAction::restart_computer, "Restart the computer", "power"); }},
};

}  // namespace

MenuSnapshot menu_snapshot(const RemoteView& view) {
  MenuSnapshot s;
  s.target = view.viewer().target();
  s.update_version = view.update_version();
  s.sharp = view.sharp();
  s.privacy = view.privacy();
  s.recording = view.recording();
  s.extended = view.extended();
  s.fit = view.fit();
  s.mic = view.mic_on();
  s.pointer_captured = view.cursor_hidden();
  s.swap = view.swap_keys()->load();
  s.owner = view.is_owner();
  if (auto welcome = view.viewer().shared()->host.welcome()) s.host_windows = welcome->host_os == "windows";
  s.offers_fit = view.feature("fit");
  s.offers_extend = view.feature("extend");
  s.offers_privacy = view.feature("privacy");
  s.offers_record = view.feature("record");
  s.offers_restart = view.feature("restart");
  s.offers_mic = view.feature("mic") || view.feature("mic_install");
  return s;
}

std::vector<MenuItem> remote_view_menu(const MenuSnapshot& snapshot) {
  std::vector<MenuItem> items;
  for (const Row& row : kRows) {
    if (!row.shown(snapshot)) continue;
    MenuItem item = row.look(snapshot);
    if (item.separator() && (items.empty() || items.back().separator())) continue;
    items.push_back(std::move(item));
  }
  return items;
}

std::string rendezvous_web_address(const viewer::RendezvousTarget& target) {
  return target.service + "/app/#r=" + target.remote_id;
}

void menu_choose(RemoteView& view, const MenuSnapshot& s, MenuAction action) {
  switch (action) {
    case MenuAction::none: return;
    case MenuAction::sharp: return view.send(messages::client::Sharp{!s.sharp});
    case MenuAction::send_files: return view.send_files_prompt(PickKind::files);
    case MenuAction::send_folder: return view.send_files_prompt(PickKind::folder);
    case MenuAction::fetch_files: return view.send(messages::client::PickFiles{});
    case MenuAction::mic: return view.toggle_mic();
    case MenuAction::capture_mouse: return view.capture_mouse();
    case MenuAction::swap: return view.toggle_swap();
    case MenuAction::sas: return view.send(messages::client::Sas{});
    case MenuAction::fit: return view.fit_desktop();
    case MenuAction::extend: return view.extend_display();
    case MenuAction::privacy: return view.send(messages::client::Privacy{!s.privacy});
    case MenuAction::record: return view.send(messages::client::Record{!s.recording});
    case MenuAction::open_browser:
      if (s.target.rendezvous) return view.open_in_browser(rendezvous_web_address(*s.target.rendezvous));
      return view.open_computer_page(s.target);
    case MenuAction::update: return view.send(messages::client::Update{});
    case MenuAction::restart_quelt: return view.send(messages::client::Restart{true});
    case MenuAction::restart_computer: return view.send(messages::client::Restart{false});
  }
}

}  // namespace quelt::app::remote
