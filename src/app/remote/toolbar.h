// The remote view's toolbar, sound popover and file browser as data: the
// status dot and texts, the buttons shown with their icons, labels, tooltips
// and styles, and the file rows. Made afresh on every draw from the view and
// the engine's state (copied out under its locks), so the Qt side only
// draws. Every text from the host stays plain text there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/remote/remote_view.h"
#include "viewer/shared_state.h"
#include "viewer/statistics.h"

namespace quelt::app::remote {

// Labels are shown up to this text scale (the text size over 14 px).
inline constexpr float kLabelScale = 1.15f;

enum class LinkDot { connecting, live, refused };

struct ToolButton {
  std::string id, icon, label, tooltip;
  bool primary = false;
  bool operator==(const ToolButton&) const = default;
};

struct ToolbarModel {
  LinkDot dot = LinkDot::connecting;
  std::string name, status;
  std::optional<std::string> progress;
  std::vector<ToolButton> buttons;  // only those shown, in order
  const ToolButton* find(std::string_view id) const;
};

// The state's text while connecting or refused; once Live, the codec, the
// frame rate, the larger of half the round trip and the capture-to-decode
// time, the megabits and " · privacy on".
std::string status_line(const viewer::LinkState& link, const viewer::ViewerStats& stats, bool privacy);
// "↓ name" or "↑ name", with " {}%" when the total is known and not 0.
std::string progress_line(const Transfer& transfer);

// `text_px`: the app's text size. `term_open`: the view has a terminal.
ToolbarModel remote_toolbar(const RemoteView& view, float text_px, bool term_open);

struct SoundPopover {
  std::optional<NowPlaying> now_playing;
  bool has_sound = false;  // the mute row shows
  std::string mute_label, mute_icon;
  bool slider_enabled = false;
};
SoundPopover remote_sound_popover(const RemoteView& view);

// The file browser's rows and texts.
struct FileRow {
  std::string name, path, size;  // size empty for a folder
  bool folder = false;
};
// "{} B", "{:.0} KB", "{:.1} MB", "{:.1} GB" in decimal units.
std::string file_size_text(uint64_t bytes);
// "~/{}", or "Home" at the top.
std::string files_title(const std::string& path);
std::vector<FileRow> file_rows(const std::string& path, const std::vector<messages::FileListEntry>& entries);

}  // namespace quelt::app::remote
