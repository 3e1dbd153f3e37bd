// The remote file browser column, 320/14 rem wide: the header with
// "files-up", the title "files-title", "files-refresh" and "files-send",
// the error line "files-error", and the list "files-list" whose rows hold
// "file-{}" (opens the entry) and "trash-{}"; with no rows, "files-empty"
// says whether the listing is on its way or the folder holds nothing. Names come from the other
// computer and are shown as plain text.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "messages/server_feature.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quelt::app::remote {
class RemoteView;
}

namespace quelt::app::qt {

class RemoteFiles final : public QWidget {
 public:
  RemoteFiles(QWidget* parent, remote::RemoteView& view);
  // Rows are made anew only when the listing changed.
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  remote::RemoteView& view_;
  QWidget* header_;
  QPushButton *up_, *refresh_, *send_, *send_folder_;
  QLabel *title_, *error_, *empty_;
  QVBoxLayout* rows_;
  // The path and entries drawn; none after a restyle, which redraws the rows.
  struct Shown {
    std::string path;
    std::vector<messages::FileListEntry> entries;
    bool waiting = false;
    bool operator==(const Shown&) const = default;
  };
  std::optional<Shown> shown_;
  std::pair<float, int> styled_{0, -1};  // the text size and mode last styled for
};

}  // namespace quelt::app::qt
