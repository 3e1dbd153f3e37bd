#include "app/qt/remote_paint.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <algorithm>

namespace quelt::app::qt {

QImage picture_image(const viewer::Picture& p) {
  const uint64_t need = static_cast<uint64_t>(p.width) * p.height * 4;
  if (p.width == 0 || p.height == 0 || p.bgra.size() < need || p.width > INT32_MAX / 4 || p.height > INT32_MAX)
    return {};
  // BGRA bytes are Qt's 32-bit RGB on a little-endian machine; alpha is 255.
  return QImage(p.bgra.data(), static_cast<int>(p.width), static_cast<int>(p.height), static_cast<int>(p.width) * 4,
                QImage::Format_RGB32);
}

QImage patch_image(const std::vector<uint8_t>& png, uint32_t max_w, uint32_t max_h) {
  QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "png");
  const QSize declared = reader.size();  // the header only
  if (!declared.isValid() || declared.isEmpty() || static_cast<uint64_t>(declared.width()) > max_w ||
      static_cast<uint64_t>(declared.height()) > max_h)
    return {};
  // Megabytes, rounded up, for 32 bits a pixel.
  const uint64_t mb = (static_cast<uint64_t>(declared.width()) * declared.height() * 4 >> 20) + 1;
  reader.setAllocationLimit(static_cast<int>(std::min<uint64_t>(mb, 1024)));
  QImage image = reader.read();
  return image;  // a copy of the bytes in the image's own buffer, or null
}

float stroke_fade(std::chrono::duration<double> age) {
  const double s = age.count();
  return static_cast<float>(std::clamp(1.0 - (s - 5.0) / 2.0, 0.0, 1.0));
}

const viewer::PictureRef& FrameCache::update(size_t slot, viewer::PictureRef newest) {
  auto& held = frames_[slot];
  if (newest && newest != held) held = std::move(newest);
  return held;
}

const QImage& PatchCache::image(const viewer::PicturePatch& patch) {
  const auto* key = patch.picture.get();
  if (auto found = next_.find(key); found != next_.end()) return found->second.second;
  if (auto found = images_.find(key); found != images_.end()) {
    return next_.emplace(key, found->second).first->second.second;
  }
  QImage image = patch.picture ? patch_image(*patch.picture, patch.fw, patch.fh) : QImage();
  return next_.emplace(key, std::make_pair(patch.picture, std::move(image))).first->second.second;
}

void paint_remote_content(QPainter& painter, const std::vector<remote::DisplayRect>& rects,
                          viewer::ViewerShared& shared, FrameCache& frames, PatchCache& patches) {
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (const auto& r : rects) {
    const viewer::PictureRef& picture = frames.update(r.slot, shared.frames.get(r.slot));
    if (!picture) continue;
    const QImage image = picture_image(*picture);
    if (!image.isNull()) painter.drawImage(QRectF(r.x, r.y, r.w, r.h), image);
  }
  patches.begin();
  const auto list = shared.frames.patches();
  for (const auto& r : rects) {
    for (const auto& p : list) {
      if (p.stream != r.slot || p.fw == 0 || p.fh == 0) continue;
      const QImage& image = patches.image(p);
      if (image.isNull()) continue;  // refused or undecodable: skipped
      const double sx = r.w / p.fw, sy = r.h / p.fh;
      const QRectF box(r.x + p.x * sx, r.y + p.y * sy, p.w * sx, p.h * sy);
      // Fitted with its aspect kept, centred in its box.
      QSizeF fitted = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatio);
      const QRectF at(box.x() + (box.width() - fitted.width()) / 2, box.y() + (box.height() - fitted.height()) / 2,
                      fitted.width(), fitted.height());
      painter.drawImage(at, image);
    }
  }
  patches.end();
}

}  // namespace quelt::app::qt
