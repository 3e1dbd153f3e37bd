#include "selftest/local_clipboard.h"

#include "desktop/x11_clipboard.h"

namespace quelt::selftest {

std::unique_ptr<LocalClipboard> LocalClipboard::open() {
  auto clip = X11Clipboard::open(std::nullopt);
  if (!clip) return nullptr;
  return std::unique_ptr<LocalClipboard>(new LocalClipboard(std::move(*clip)));
}

LocalClipboard::LocalClipboard(std::unique_ptr<X11Clipboard> clip) : clip_(std::move(clip)) {}
LocalClipboard::~LocalClipboard() = default;

LocalClip LocalClipboard::read() {
  auto s = clip_->read_for_viewers();
  if (!s) return {};
  LocalClip out{std::move(s->text), std::move(s->html), s->image};
  if (out.html && out.html->size() > kLocalHtmlMax) out.html.reset();
  return out;
}

std::optional<std::vector<uint8_t>> LocalClipboard::picture_png() {
  auto png = clip_->get_image();
  if (!png) return std::nullopt;
  return std::vector<uint8_t>(png->begin(), png->end());
}

void LocalClipboard::set(std::string text, std::optional<std::string> html, std::optional<std::vector<uint8_t>> png) {
  std::optional<std::string> image;
  if (png) image.emplace(png->begin(), png->end());
  clip_->set_rich(std::move(text), std::move(html), std::move(image));
}

CheckResult local_clipboard_check(LocalClipboard* clip, const std::vector<uint8_t>& picture) {
  LocalClip saved = clip ? clip->read() : LocalClip{};
  std::optional<std::vector<uint8_t>> saved_picture;
  if (clip && saved.picture) saved_picture = clip->picture_png();
  LocalClip readback;
  if (clip) {
    clip->set("quelt selftest", std::nullopt, picture);
    readback = clip->read();
    // Put back what was there, whatever the read gave.
    clip->set(saved.text, saved.html, saved_picture);
  }
  const bool passed = readback.text == "quelt selftest" && readback.picture;
  return {"this computer's clipboard", passed, "restored " + std::to_string(saved.text.size()) + " chars"};
}

}  // namespace quelt::selftest
