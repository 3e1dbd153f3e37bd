// The strip of display previews under the remote screen, 92 px high: one
// tile per display the host lists ("thumb-{id}", 72 px high, its width by
// the display's shape), black until its preview arrives, with the primary
// border while the display is streamed; a click streams that display.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/remote/display_strip.h"
#include "app/theme.h"

class QHBoxLayout;

namespace quelt::app::qt {

// A preview's PNG as an image, refused (null) past its display's size as a
// sharp patch is past its frame's; a display without a size allows 1920 ×
// 1080.
QImage preview_image(const std::string& png, uint64_t display_width, uint64_t display_height);

class DisplayTile final : public QWidget {
 public:
  DisplayTile(const remote::StripTile& tile, QWidget* parent);
  void set_look(QColor border, QImage picture);
  const QImage& picture() const { return picture_; }
  QColor border() const { return border_; }

  std::function<void()> clicked;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QColor border_;
  QImage picture_;
};

class RemoteDisplayStrip final : public QWidget {
 public:
  RemoteDisplayStrip(QWidget* parent, remote::RemoteView& view);
  // Tiles anew only when the displays or their sizes changed.
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Preview {
    std::shared_ptr<const std::string> png;  // what `image` was decoded from
    QImage image;
  };

  remote::RemoteView& view_;
  QHBoxLayout* row_;
  std::vector<remote::StripTile> shown_;
  std::vector<DisplayTile*> tiles_;
  std::map<uint32_t, Preview> previews_;
};

}  // namespace quelt::app::qt
