#include "app/qt/icons.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QResource>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>

namespace quelt::app::qt {

namespace {

#include "app/icon_sizes.inc"

// Bytes a resource holds, kept for the life of the process: uncompressed
// resources are the program's own static data, others are expanded once.
std::string_view resource_bytes(const QString& path) {
  static std::mutex lock;
  static std::deque<QByteArray> expanded;
  QResource resource(path);
  if (!resource.isValid()) return {};
  if (resource.compressionAlgorithm() == QResource::NoCompression) {
    return {reinterpret_cast<const char*>(resource.data()), static_cast<size_t>(resource.size())};
  }
  std::lock_guard guard(lock);
  expanded.push_back(resource.uncompressedData());
  return {expanded.back().constData(), static_cast<size_t>(expanded.back().size())};
}

// Qt's built-in assets, by their resource path without ":/".
class QtKitAssets final : public KitAssets {
 public:
  std::optional<std::string_view> load(std::string_view path) const override {
    if (path.starts_with("quelt/")) return std::nullopt;
    const QString name = QStringLiteral(":/") + QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
    if (!QFile::exists(name) || QFileInfo(name).isDir()) return std::nullopt;
    return resource_bytes(name);
  }

  Result<std::vector<std::string>> list(std::string_view prefix) const override {
    std::vector<std::string> out;
    QDirIterator it(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      std::string path = it.next().mid(2).toStdString();
      if (!path.starts_with("quelt/") && path.starts_with(prefix)) out.push_back(std::move(path));
    }
    return out;
  }
};

std::vector<OwnAsset> own_assets() {
  std::vector<OwnAsset> own;
  for (std::string_view name : kIconNames) {
    const std::string path = "icons/" + std::string(name) + ".svg";
    own.push_back(OwnAsset{path, resource_bytes(QString::fromStdString(":/quelt/" + path))});
  }
  return own;
}

// A tinted icon drawn at the size and scale it is shown at, when first
// shown: a screen at scale 1 never pays for the scale-2 picture.
class TintedSvgEngine final : public QIconEngine {
 public:
  TintedSvgEngine(QByteArray svg, qreal opacity, int px) : svg_(std::move(svg)), opacity_(opacity), px_(px) {}

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
    const QSize device = (QSizeF(size) * scale).toSize();
    if (device.isEmpty()) return {};
    const auto key = std::make_tuple(device.width(), device.height(), static_cast<int>(mode));
    if (auto found = drawn_.find(key); found != drawn_.end()) return found->second;
    QPixmap pixmap(device);
    pixmap.fill(Qt::transparent);
    {
      QSvgRenderer renderer(svg_);
      QPainter painter(&pixmap);
      painter.setOpacity(opacity_);
      renderer.render(&painter);
    }
    pixmap.setDevicePixelRatio(scale);
    // A disabled or selected button's icon looks as the style makes any icon look so.
    if (mode != QIcon::Normal && QApplication::style() != nullptr) {
      QStyleOption option;
      option.palette = QGuiApplication::palette();
      pixmap = QApplication::style()->generatedIconPixmap(mode, pixmap, &option);
    }
    drawn_.emplace(key, pixmap);
    return pixmap;
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal scale = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(px_, px_)}; }
  QString key() const override { return QStringLiteral("quelt-tinted-svg"); }
  QIconEngine* clone() const override { return new TintedSvgEngine(*this); }

 private:
  QByteArray svg_;
  qreal opacity_;
  int px_;
  std::map<std::tuple<int, int, int>, QPixmap> drawn_;
};

}  // namespace

const AssetSource& app_assets() {
  static const QtKitAssets kit;
  static const std::vector<OwnAsset> own = own_assets();
  static const AssetSource source(own, kit);
  return source;
}

QIcon themed_icon(std::string_view name, QColor tint, int px) {
  // One icon per name, colour and size: pages ask again on every render.
  static std::map<std::tuple<std::string, QRgb, int>, QIcon> made;
  const auto key = std::make_tuple(std::string(name), tint.rgba(), px);
  if (auto found = made.find(key); found != made.end()) return found->second;
  auto bytes = app_assets().load("icons/" + std::string(name) + ".svg");
  if (!bytes || !bytes->has_value()) return {};
  QByteArray svg(bytes->value().data(), static_cast<qsizetype>(bytes->value().size()));
  svg.replace("currentColor", tint.name(QColor::HexRgb).toUtf8());
  QIcon icon(new TintedSvgEngine(std::move(svg), tint.alphaF(), px));
  made.emplace(key, icon);
  return icon;
}

QIcon app_window_icon() {
  // The sizes a desktop shows, scaled at build time: the window manager is
  // handed every one, and scaling the 512-px picture here, or only waking the
  // image readers for it, cost a start more than the rest of the window's
  // icons together. Never freed: windows hold it to the process's end.
  static const QIcon* icon = [] {
    auto* made = new QIcon;
    auto add = [made](const uint32_t* pixels, int side) {
      const QImage image(reinterpret_cast<const uchar*>(pixels), side, side, side * 4,
                         QImage::Format_ARGB32_Premultiplied);
      made->addPixmap(QPixmap::fromImage(image));
    };
    add(kIcon16, 16);
    add(kIcon24, 24);
    add(kIcon32, 32);
    add(kIcon48, 48);
    add(kIcon64, 64);
    add(kIcon128, 128);
    return made;
  }();
  return *icon;
}

}  // namespace quelt::app::qt
