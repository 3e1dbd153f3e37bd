// The app core's UI thread on Qt's event loop.
#pragma once

#include <memory>

#include "app/executor.h"

class QObject;

namespace quelt::app::qt {

// Tasks run on the thread of `context` (the application object), posted
// through Qt's queued events; safe from any thread.
std::shared_ptr<UiExecutor> make_qt_ui_executor(QObject* context);

}  // namespace quelt::app::qt
