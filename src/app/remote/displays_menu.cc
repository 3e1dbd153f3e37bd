#include "app/remote/displays_menu.h"

#include <algorithm>

#include "app/remote/remote_view.h"

namespace quelt::app::remote {

namespace {

DisplaysEntry entry(DisplaysEntryKind kind, std::string label = {}, bool checkable = false, bool checked = false,
                    std::optional<messages::ClientMsg> send = std::nullopt) {
  return DisplaysEntry{kind, std::move(label), checkable, checked, std::move(send)};
}

}  // namespace

std::vector<DisplaysEntry> remote_displays_menu(const std::vector<messages::DisplayEntry>& displays,
                                                const std::vector<uint32_t>& streamed,
                                                const std::vector<messages::WindowEntry>& windows, bool previews) {
  auto listed = [&](uint32_t id) {
    return std::any_of(displays.begin(), displays.end(), [&](const auto& d) { return d.id == id; });
  };
  auto streams = [&](uint32_t id) { return std::find(streamed.begin(), streamed.end(), id) != streamed.end(); };
  const std::optional<uint32_t> one =
      streamed.size() == 1 && listed(streamed[0]) ? std::optional(streamed[0]) : std::nullopt;
  const bool all = !one && !displays.empty() &&
                   std::all_of(displays.begin(), displays.end(), [&](const auto& d) { return streams(d.id); });

  std::vector<DisplaysEntry> out;
  for (size_t i = 0; i < displays.size(); ++i) {
    const messages::DisplayEntry& d = displays[i];
    DisplaysEntry e = entry(DisplaysEntryKind::display);
    e.label = std::string(d.builtin ? "Built-in" : "Display") + (d.main ? " (main)" : " " + std::to_string(i + 1)) +
              " \u00b7 " + std::to_string(d.width) + "\u00d7" + std::to_string(d.height);
    e.checkable = true;
    e.checked = one == d.id;
    e.send = messages::client::SelectDisplay{d.id};
    out.push_back(std::move(e));
  }
  if (!windows.empty()) {
    out.push_back(entry(DisplaysEntryKind::separator));
    out.push_back(entry(DisplaysEntryKind::heading, "Just one window"));
    for (size_t i = 0; i < windows.size() && i < kDisplaysMenuWindows; ++i) {
      const messages::WindowEntry& w = windows[i];
      DisplaysEntry e = entry(DisplaysEntryKind::window);
      e.label = w.app + " \u2014 " + w.title;
      // The id as the host gave it, never read back from the label.
      e.send = messages::client::SelectWindow{w.id};
      out.push_back(std::move(e));
    }
  }
  if (displays.size() > 1) {
    out.push_back(entry(DisplaysEntryKind::separator));
    out.push_back(entry(DisplaysEntryKind::previews, "Previews along the bottom", true, previews));
    out.push_back(entry(DisplaysEntryKind::all, "All displays, side by side", true, all, messages::client::ShowAll{}));
  }
  return out;
}

std::vector<DisplaysEntry> remote_displays_menu(const RemoteView& view) {
  const auto& host = view.viewer().shared()->host;
  std::vector<uint32_t> streamed;
  for (const auto& d : host.displays()) streamed.push_back(d.id);
  return remote_displays_menu(host.display_entries(), streamed, view.windows(), view.previews());
}

void displays_menu_choose(RemoteView& view, const DisplaysEntry& entry) {
  if (entry.kind == DisplaysEntryKind::previews) return view.toggle_previews();
  if (entry.send) view.send(*entry.send);
}

void RemoteView::toggle_previews() {
  previews_ = !previews_;
  ports_.repaint();
}

}  // namespace quelt::app::remote
