// What the remote screen paints: the displays' newest pictures stretched
// into their rectangles, the host's sharp patches over them, the pen
// strokes fading out, and the drop overlay's frame and text.
#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/remote/layout.h"
#include "viewer/shared.h"

class QPainter;

namespace quelt::app::qt {

// A picture of the engine as a QImage over its own buffer, no copy; null
// for a picture of size 0 or with a buffer shorter than width × height × 4.
// The image is only good while the picture lives.
QImage picture_image(const viewer::Picture& picture);

// A patch's PNG as an image, its header read first: refused (null) when it
// declares more than `max_w` × `max_h` pixels, and decoded under an
// allocation limit of that much.
QImage patch_image(const std::vector<uint8_t>& png, uint32_t max_w, uint32_t max_h);

// 1 up to 5 s after the last point, then down to 0 at 7 s.
float stroke_fade(std::chrono::duration<double> age);

// The pictures shown, kept so that the decoder's pool never reuses a buffer
// still on screen; a new picture for a slot lets go of that slot's only.
class FrameCache {
 public:
  // The slot's picture to draw now; the old one of the slot is released.
  const viewer::PictureRef& update(size_t slot, viewer::PictureRef newest);
  const std::map<size_t, viewer::PictureRef>& held() const { return frames_; }

 private:
  std::map<size_t, viewer::PictureRef> frames_;
};

// Patch images by the identity of their data: only the ones drawn last
// time are kept.
class PatchCache {
 public:
  // Starts a paint; `image` then finds or makes each patch's image.
  void begin() { next_.clear(); }
  const QImage& image(const viewer::PicturePatch& patch);
  void end() { images_.swap(next_); }
  size_t size() const { return images_.size(); }

 private:
  std::map<const std::vector<uint8_t>*, std::pair<std::shared_ptr<const std::vector<uint8_t>>, QImage>> images_, next_;
};

// The screen's content in its own coordinates, the rectangles `rects`.
void paint_remote_content(QPainter& painter, const std::vector<remote::DisplayRect>& rects,
                          viewer::ViewerShared& shared, FrameCache& frames, PatchCache& patches);

}  // namespace quelt::app::qt
