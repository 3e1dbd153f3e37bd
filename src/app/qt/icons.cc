#include "app/qt/icons.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QResource>
#include <QSvgRenderer>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>

namespace quelt::app::qt {

namespace {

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

}  // namespace

const AssetSource& app_assets() {
  static const QtKitAssets kit;
  static const std::vector<OwnAsset> own = own_assets();
  static const AssetSource source(own, kit);
  return source;
}

QIcon themed_icon(std::string_view name, QColor tint, int px) {
  // Drawn once per name, colour and size: pages ask again on every render.
  static std::map<std::tuple<std::string, QRgb, int>, QIcon> drawn;
  const auto key = std::make_tuple(std::string(name), tint.rgba(), px);
  if (auto found = drawn.find(key); found != drawn.end()) return found->second;
  auto bytes = app_assets().load("icons/" + std::string(name) + ".svg");
  if (!bytes || !bytes->has_value()) return {};
  QByteArray svg(bytes->value().data(), static_cast<qsizetype>(bytes->value().size()));
  svg.replace("currentColor", tint.name(QColor::HexRgb).toUtf8());
  QSvgRenderer renderer(svg);
  QIcon icon;
  for (int scale : {1, 2}) {
    QPixmap pixmap(px * scale, px * scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setOpacity(tint.alphaF());
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(scale);
    icon.addPixmap(pixmap);
  }
  drawn.emplace(key, icon);
  return icon;
}

QIcon app_window_icon() {
  // Decoded once, at the sizes a desktop shows: the window manager is handed
  // every size the icon holds, and the 512-px picture alone costs a start
  // more than the rest of the window's icons together. Never freed: windows
  // hold it to the process's end.
  static const QIcon* icon = [] {
    const QImage full(QStringLiteral(":/quelt/quelt.png"));
    auto* made = new QIcon;
    for (int side : {16, 24, 32, 48, 64, 128})
      made->addPixmap(QPixmap::fromImage(full.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    return made;
  }();
  return *icon;
}

}  // namespace quelt::app::qt
