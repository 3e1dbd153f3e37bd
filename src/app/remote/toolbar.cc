#include "app/remote/toolbar.h"

#include <algorithm>
#include <cstdio>

#include "app/remote/remote_view.h"

namespace quelt::app::remote {

namespace {

std::string printed(const char* format, double v) {
  char out[64];
  std::snprintf(out, sizeof out, format, v);
  return out;
}

ToolButton tool(std::string id, std::string icon, std::string label = "", std::string tooltip = "",
                bool primary = false) {
  return {std::move(id), std::move(icon), std::move(label), std::move(tooltip), primary};
}

}  // namespace

const ToolButton* ToolbarModel::find(std::string_view id) const {
  for (const ToolButton& b : buttons)
    if (b.id == id) return &b;
  return nullptr;
}

std::string status_line(const viewer::LinkState& link, const viewer::ViewerStats& stats, bool privacy) {
  if (const auto* c = std::get_if<viewer::LinkConnecting>(&link)) return c->text;
  if (const auto* r = std::get_if<viewer::LinkRefused>(&link)) return r->text;
  const double delay = std::max(stats.rtt_ms / 2, stats.latency_ms);
  return stats.codec + " \u00b7 " + printed("%.0f", stats.fps) + " fps \u00b7 " + printed("%.0f", delay) +
         " ms \u00b7 " + printed("%.1f", stats.mbps) + " Mb/s" + (privacy ? " \u00b7 privacy on" : "");
}

std::string progress_line(const Transfer& t) {
  std::string line = std::string(t.upload ? "\u2191" : "\u2193") + " " + t.name;
  if (t.total && *t.total != 0) line += " " + std::to_string(t.done * 100 / *t.total) + "%";
  return line;
}

ToolbarModel remote_toolbar(const RemoteView& view, float text_px, bool term_open) {
  // Copied out once per draw; no lock is held past these calls.
  const auto& shared = *view.viewer().shared();
  const viewer::LinkState link = shared.link_state.get();
  const auto welcome = shared.host.welcome();
  const size_t listed = shared.host.display_entries().size();
  const size_t streamed = shared.host.displays().size();
  const bool labels = text_px / 14.0f <= kLabelScale;

  ToolbarModel m;
  m.dot = std::holds_alternative<viewer::LinkLive>(link)      ? LinkDot::live
          : std::holds_alternative<viewer::LinkRefused>(link) ? LinkDot::refused
                                                              : LinkDot::connecting;
  m.name = view.computer_name();
  m.status = status_line(link, shared.stats.get(), view.privacy());
  if (const auto& t = view.transfer()) m.progress = progress_line(*t);

  auto& b = m.buttons;
  if (listed >= 2 || !view.windows().empty()) {
    std::string label;
    if (labels) label = streamed < 2 ? "Display" : std::to_string(streamed) + " displays";
    b.push_back(tool("remote-displays", "monitor", label, "Displays"));
  }
  const bool audio = welcome && welcome->audio;
  if (view.now_playing() || audio) {
    const bool on = view.sound_on();
    const bool playing = view.now_playing() && view.now_playing()->playing;
    b.push_back(tool("remote-sound-btn", on ? "volume-2" : audio ? "volume-x" : "volume-2", "", "", playing));
  }
  b.push_back(tool("remote-chat", "message-square", view.unread() > 0 ? std::to_string(view.unread()) : ""));
  const bool owner = view.is_owner();
  if (owner && view.feature("browse"))
    b.push_back(tool("remote-files", "folder", "", "", view.side_panel() == SidePanel::files));
  if (owner && view.feature("terminal")) b.push_back(tool("remote-term", "square-terminal", "", "", term_open));
  b.push_back(tool("remote-draw", "pencil", "", "", view.pen_mode()));
  b.push_back(tool("remote-more", "settings"));
  // While the keys are taken the button names the keys that give them back,
  // short enough to leave the status line its figures; the tooltip says more.
  const bool captured = view.keys_captured();
  const std::string keys = captured ? "Ctrl+Alt+Esc" : "Capture keys";
  const std::string keys_tip = captured ? "Ctrl+Alt+Esc to release" : labels ? "" : keys;
  b.push_back(tool("remote-keys", "keyboard", labels ? keys : "", keys_tip, captured));
  b.push_back(tool("remote-full", view.full_screen() ? "minimize" : "maximize"));
  b.push_back(tool("remote-close", "unplug", "End", "End the session"));
  return m;
}

SoundPopover remote_sound_popover(const RemoteView& view) {
  SoundPopover p;
  p.now_playing = view.now_playing();
  const auto welcome = view.viewer().shared()->host.welcome();
  p.has_sound = welcome && welcome->audio;
  const bool on = view.sound_on();
  p.mute_label = on ? "Mute" : "Unmute";
  p.mute_icon = on ? "volume-2" : "volume-x";
  p.slider_enabled = on;
  return p;
}

std::string file_size_text(uint64_t n) {
  if (n < 1000) return std::to_string(n) + " B";
  if (n < 1000000) return printed("%.0f KB", static_cast<double>(n) / 1000);
  if (n < 1000000000) return printed("%.1f MB", static_cast<double>(n) / 1000000);
  return printed("%.1f GB", static_cast<double>(n) / 1000000000);
}

std::string files_title(const std::string& path) { return path.empty() ? "Home" : "~/" + path; }

std::vector<FileRow> file_rows(const std::string& path, const std::vector<messages::FileListEntry>& entries) {
  std::vector<FileRow> rows;
  rows.reserve(entries.size());
  for (const messages::FileListEntry& entry : entries) {
    FileRow row;
    row.name = entry.name;
    row.folder = entry.dir;
    row.path = path.empty() ? row.name : path + "/" + row.name;
    if (!row.folder) row.size = file_size_text(entry.size);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace quelt::app::remote
