// The recordings folder's picker: a folder dialog opened over the window
// without waiting, its answer handed on once.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace quelt::app {

// `done` gets the folders chosen, or none when the dialog closes otherwise.
void folder_picker_open(QWidget* parent, std::function<void(const std::vector<std::string>&)> done);

}  // namespace quelt::app
