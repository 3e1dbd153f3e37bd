// The window's prompt before an action that can't be undone: a warning
// opened with `open()`, so the UI thread never waits on it.
#pragma once

#include <memory>

#include "app/confirms.h"

class QWidget;

namespace quelt::app::qt {

// The confirm button first, then "Cancel". Only a click on the confirm
// button answers 0; "Cancel", Escape, closing the prompt or its window
// answer nothing that runs.
void confirm_dialog(QWidget* window, const ConfirmText& text, std::shared_ptr<PendingConfirm> pending);

}  // namespace quelt::app::qt
