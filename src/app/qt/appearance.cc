#include "app/qt/appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>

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

Appearance::Appearance(Changed changed, QObject* parent) : QObject(parent), changed_(std::move(changed)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
              QStringLiteral("SettingChanged"), this, SLOT(setting_changed(QString, QString, QDBusVariant)));
  QDBusMessage read = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                     QString::fromLatin1(kInterface), QStringLiteral("Read"));
  read << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
  QDBusMessage reply = bus.call(read, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
  bool ok = false;
  const uint value = unwrap(reply.arguments().front()).toUInt(&ok);
  if (ok) mode_ = mode_of_color_scheme(value);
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
