#include "app/qt/ui_executor.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

namespace quelt::app::qt {

namespace {

class QtUi final : public UiExecutor {
 public:
  explicit QtUi(QObject* context) : context_(context) {}

  void post(Task task) override { QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection); }

  void post_after(std::chrono::milliseconds delay, Task task) override {
    // The timer must start on the UI thread: hop there first.
    QObject* context = context_;
    QMetaObject::invokeMethod(
        context_,
        [context, delay, task = std::move(task)]() mutable { QTimer::singleShot(delay, context, std::move(task)); },
        Qt::QueuedConnection);
  }

  Clock::time_point now() const override { return Clock::now(); }

 private:
  QObject* context_;
};

}  // namespace

std::shared_ptr<UiExecutor> make_qt_ui_executor(QObject* context) { return std::make_shared<QtUi>(context); }

}  // namespace quelt::app::qt
