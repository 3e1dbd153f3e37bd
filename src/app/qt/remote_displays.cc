#include "app/qt/remote_displays.h"

#include <QAction>
#include <QMenu>

#include "app/remote/displays_menu.h"
#include "app/remote/remote_view.h"

namespace quelt::app::qt {

void fill_remote_displays_menu(QMenu& menu, remote::RemoteView& view) {
  using Kind = remote::DisplaysEntryKind;
  for (remote::DisplaysEntry& e : remote::remote_displays_menu(view)) {
    if (e.kind == Kind::separator) {
      menu.addSeparator();
      continue;
    }
    QString label = QString::fromStdString(e.label);
    label.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* a = menu.addAction(label);
    if (e.kind == Kind::heading) {
      a->setEnabled(false);
      continue;
    }
    a->setCheckable(e.checkable);
    a->setChecked(e.checked);
    QObject::connect(a, &QAction::triggered, a,
                     [&view, entry = std::move(e)] { remote::displays_menu_choose(view, entry); });
  }
}

}  // namespace quelt::app::qt
