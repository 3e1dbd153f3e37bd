// The X clipboard (the CLIPBOARD selection) as the host's clipboard: a window
// of our own owns the selection and serves text, HTML and a PNG picture to
// other programs; reads ask the current owner; changes by other programs are
// counted from XFixes selection events and published by the watcher. No X
// types here; the implementation is x11_clipboard.cc.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "clipboard/backend.h"

namespace quelt {

// What viewers are told of the clipboard; the picture itself is fetched apart.
struct ClipboardSnapshot {
  std::string text;
  std::optional<std::string> html;
  bool image = false;
  bool operator==(const ClipboardSnapshot&) const = default;
};

inline constexpr size_t kClipboardHtmlMax = 524288;
inline constexpr size_t kClipboardImageMax = 8388608;
inline constexpr size_t kClipboardTextMax = 8388608;
// The watcher's round when no change wakes it sooner.
inline constexpr std::chrono::milliseconds kClipboardWatchEvery{300};

class X11Clipboard : public ClipboardBackend {
 public:
  // `display` as in $DISPLAY (none: $DISPLAY itself); fails without a server or XFixes.
  static Result<std::unique_ptr<X11Clipboard>> open(const std::optional<std::string>& display);
  ~X11Clipboard() override;

  void set_text(std::string text) override;
  void set_rich(std::string text, std::optional<std::string> html, std::optional<std::string> image) override;
  // The clipboard's PNG picture, at most kClipboardImageMax bytes.
  std::optional<std::string> get_image() override;

  // The clipboard for viewers; none when its owner doesn't answer in time.
  std::optional<ClipboardSnapshot> read_for_viewers();
  // Counts every change of the clipboard's owner, ours included.
  uint32_t change_count() const;

  // Starts the watcher thread: each change made by another program, when it
  // holds anything, goes to `publish` (on that thread), as soon as XFixes
  // tells of it and at the latest on the next round of `every`. Once per
  // object.
  void watch(std::function<void(ClipboardSnapshot)> publish, std::chrono::milliseconds every = kClipboardWatchEvery);

  struct Impl;

 private:
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelt
