#include "app/qt/remote_display_strip.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/qt/remote_paint.h"
#include "app/qt/theme.h"
#include "app/remote/remote_view.h"

namespace quelt::app::qt {

namespace {

constexpr uint64_t kSizelessWidth = 1920, kSizelessHeight = 1080;

int rem_of(const QWidget* w) { return w->font().pixelSize() > 0 ? w->font().pixelSize() : 14; }

}  // namespace

QImage preview_image(const std::string& png, uint64_t display_width, uint64_t display_height) {
  if (display_width == 0 || display_height == 0) {
    display_width = kSizelessWidth;
    display_height = kSizelessHeight;
  }
  const std::vector<uint8_t> bytes(png.begin(), png.end());
  return patch_image(bytes, static_cast<uint32_t>(std::min<uint64_t>(display_width, UINT32_MAX)),
                     static_cast<uint32_t>(std::min<uint64_t>(display_height, UINT32_MAX)));
}

DisplayTile::DisplayTile(const remote::StripTile& tile, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("thumb-%1").arg(tile.id));
  setFixedSize(static_cast<int>(std::lround(tile.width)), static_cast<int>(remote::kTileHeight));
  setCursor(Qt::PointingHandCursor);
}

void DisplayTile::set_look(QColor border, QImage picture) {
  if (border == border_ && picture.cacheKey() == picture_.cacheKey()) return;
  border_ = border;
  picture_ = std::move(picture);
  update();
}

void DisplayTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box(rect());
  QPainterPath shape;
  shape.addRoundedRect(box, 6, 6);
  painter.setClipPath(shape);
  painter.fillRect(box, Qt::black);
  if (!picture_.isNull()) {
    // Inside the tile with its aspect kept, centred.
    const QSizeF fitted = QSizeF(picture_.size()).scaled(box.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRectF(box.x() + (box.width() - fitted.width()) / 2,
                             box.y() + (box.height() - fitted.height()) / 2, fitted.width(), fitted.height()),
                      picture_);
  }
  painter.setClipping(false);
  painter.setPen(QPen(border_, 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 5, 5);
}

void DisplayTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked) clicked();
  QWidget::mouseReleaseEvent(event);
}

RemoteDisplayStrip::RemoteDisplayStrip(QWidget* parent, remote::RemoteView& view) : QWidget(parent), view_(view) {
  setObjectName(QStringLiteral("remote-strip"));
  setFixedHeight(remote::kStripHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  row_ = new QHBoxLayout(this);
  row_->setAlignment(Qt::AlignCenter);
  hide();
}

void RemoteDisplayStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Mode mode = widget_mode(*this);
  painter.fillRect(rect(), qcolor(mode, Role::background));
  painter.fillRect(QRect(0, 0, width(), 1), qcolor(mode, Role::border));
}

void RemoteDisplayStrip::refresh() {
  auto tiles = remote::strip_tiles(view_);
  setVisible(!tiles.empty());
  const int rem = rem_of(this);
  const int pad = static_cast<int>(std::lround(0.75 * rem));
  row_->setContentsMargins(pad, 1, pad, 0);  // below the top border
  row_->setSpacing(pad);
  auto same_shape = [](const std::vector<remote::StripTile>& a, const std::vector<remote::StripTile>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].id != b[i].id || a[i].width != b[i].width) return false;
    return true;
  };
  if (!same_shape(tiles, shown_)) {
    for (DisplayTile* old : tiles_) {
      row_->removeWidget(old);
      old->hide();
      old->setObjectName(QString());
      old->deleteLater();  // it may be the one being clicked
    }
    tiles_.clear();
    for (const auto& t : tiles) {
      auto* tile = new DisplayTile(t, this);
      const uint32_t id = t.id;
      tile->clicked = [this, id] { view_.select_display(id); };
      row_->addWidget(tile);
      tiles_.push_back(tile);
    }
  }
  shown_ = std::move(tiles);
  // Previews only for the tiles there are; each decoded once per picture.
  const auto& thumbs = view_.thumbs();
  std::erase_if(previews_, [&](const auto& p) {
    return std::none_of(shown_.begin(), shown_.end(), [&](const auto& t) { return t.id == p.first; });
  });
  const Mode mode = widget_mode(*this);
  for (size_t i = 0; i < shown_.size(); ++i) {
    const auto& t = shown_[i];
    QImage picture;
    if (auto found = thumbs.find(t.id); found != thumbs.end() && found->second) {
      Preview& p = previews_[t.id];
      if (p.png != found->second)
        p = Preview{found->second, preview_image(*found->second, t.display_width, t.display_height)};
      picture = p.image;
    } else {
      previews_.erase(t.id);
    }
    tiles_[i]->set_look(qcolor(mode, t.shown ? Role::primary : Role::border), std::move(picture));
  }
}

}  // namespace quelt::app::qt
