#include "app/qt/appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTimer>
#include <optional>

namespace quelt::app::qt {

namespace {

const char* const kService = "org.freedesktop.portal.Desktop";
const char* const kPath = "/org/freedesktop/portal/desktop";
const char* const kInterface = "org.freedesktop.portal.Settings";
const char* const kNamespace = "org.freedesktop.appearance";
const char* const kKey = "color-scheme";

// The portal wraps the value in a variant, and Read in one more.
QVariant unwrap(QVariant value) {
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

}  // namespace

Mode mode_of_color_scheme(uint32_t value) { return value == 1 ? Mode::dark : Mode::light; }

namespace {

// The portal's current value; none when no portal answers.
std::optional<Mode> read_mode(QDBusConnection& bus) {
  QDBusMessage read = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                     QString::fromLatin1(kInterface), QStringLiteral("Read"));
  read << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
  QDBusMessage reply = bus.call(read, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  bool ok = false;
  const uint value = unwrap(reply.arguments().front()).toUInt(&ok);
  if (!ok) return std::nullopt;
  return mode_of_color_scheme(value);
}

}  // namespace

Appearance::Appearance(Changed changed, QObject* parent) : QObject(parent), changed_(std::move(changed)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  mode_ = read_mode(bus).value_or(Mode::light);
  // Hooked once the event loop runs: a hook made before it, while the bus
  // still holds delivery back, is never served. A change in between is
  // caught by reading again.
  QTimer::singleShot(0, this, [this] {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                QStringLiteral("SettingChanged"), this, SLOT(setting_changed(QString, QString, QDBusVariant)));
    if (auto now = read_mode(bus); now && *now != mode_) {
      mode_ = *now;
      if (changed_) changed_(mode_);
    }
  });
}

void Appearance::setting_changed(const QString& name_space, const QString& key, const QDBusVariant& value) {
  if (name_space != QLatin1String(kNamespace) || key != QLatin1String(kKey)) return;
  bool ok = false;
  const uint scheme = unwrap(value.variant()).toUInt(&ok);
  const Mode mode = ok ? mode_of_color_scheme(scheme) : Mode::light;
  if (mode == mode_) return;
  mode_ = mode;
  if (changed_) changed_(mode);
}

}  // namespace quelt::app::qt
