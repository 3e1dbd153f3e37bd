// Light or dark, as the desktop says through the settings portal
// (`org.freedesktop.appearance` `color-scheme`: 1 is dark); light when no
// portal answers. Changes are followed for the app's life.
#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <functional>

#include "app/theme.h"

namespace quelt::app::qt {

// The portal's value as a mode: 1 ("prefer dark") is dark, all else light.
Mode mode_of_color_scheme(uint32_t value);

class Appearance final : public QObject {
  Q_OBJECT

 public:
  using Changed = std::function<void(Mode)>;
  // Reads the portal once (a short wait) and listens for its changes.
  explicit Appearance(Changed changed, QObject* parent = nullptr);
  Mode mode() const { return mode_; }

 public slots:  // D-Bus delivers signals to public slots only
  void setting_changed(const QString& name_space, const QString& key, const QDBusVariant& value);

 private:
  Changed changed_;
  Mode mode_ = Mode::light;
};

}  // namespace quelt::app::qt
