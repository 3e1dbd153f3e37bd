// The first-run wizard in the window: a `SetupPage` drawn into a scrolling
// area "setup", one centred column of at most 40 rem. Each draw builds the
// column anew; clicks go back by the control's id.
#pragma once

#include <QScrollArea>

#include "app/page.h"
#include "app/setup_pages.h"
#include "app/theme.h"

namespace quelt::app::qt {

class SetupView final : public QScrollArea {
 public:
  explicit SetupView(ClickHandler on_click, QWidget* parent = nullptr);
  void render(const SetupPage& page, Mode mode, float rem);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ClickHandler on_click_;
};

}  // namespace quelt::app::qt
