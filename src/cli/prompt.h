// Terminal prompts of the interactive commands, all on standard error:
// marked lines, notes, a yes/no question, a select list, a spinner and a
// hidden text entry. Every prompt leaves the terminal's mode and cursor as
// it found them however it ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/terminal.h"

namespace quelt::cli {

enum class LineKind { kStep, kSuccess, kWarning, kRemark };

// The failures a prompt ends with besides a failing terminal.
inline constexpr std::string_view kPromptCancelled = "cancelled";
inline constexpr std::string_view kPromptNotConnected = "not connected to a terminal (standard error isn't one)";
inline constexpr std::string_view kPromptNoItems = "No items added to the list";
bool prompt_cancelled(const Error& error);
bool prompt_not_connected(const Error& error);

struct SelectItem {
  std::string label;
  std::string hint;
};

// Checks a hidden entry's text: the message to show until it is corrected,
// or none when the text is accepted.
using EntryRule = std::function<std::optional<std::string>(std::string_view text)>;

class Prompts {
 public:
  explicit Prompts(Terminal& terminal) : t_(terminal) {}

  // `text` in cyan (a URL or an address) or bold (a command), where the
  // terminal takes colours; as it is otherwise.
  std::string url(std::string_view text) const;
  std::string command(std::string_view text) const;

  // "◇" step heading, "◆" success, "▲" warning, "├" remark (plain: o * ! +).
  Result<void> line(LineKind kind, std::string_view text);
  // A boxed block: the title, then each line of `text`.
  Result<void> note(std::string_view title, std::string_view text);
  // The opening title line and the closing line of an interactive run.
  Result<void> intro(std::string_view title);
  Result<void> outro(std::string_view text);

  // Starts on `preselected`; the answer or the cancellation failure.
  Result<bool> confirm(std::string_view question, bool preselected);
  // The chosen item's index, starting on the first; fails with "No items
  // added to the list" for no items and "not connected" when standard error
  // isn't a terminal, both before drawing anything.
  Result<size_t> select(std::string_view title, const std::vector<SelectItem>& items);
  // Typed text shown as one bullet per character and kept nowhere else;
  // Enter with a text `rule` refuses shows its message and goes on.
  Result<std::string> hidden(std::string_view prompt, const EntryRule& rule = {});

 private:
  friend class Spinner;
  std::string_view mark(LineKind kind) const;
  std::string_view bar() const;
  // Replaces the last drawing with `text` (nothing when it is the same).
  Result<void> redraw(const std::string& text);
  // How many terminal lines `text` takes at the current width.
  size_t drawn_lines(std::string_view text);

  Terminal& t_;
  std::string last_;
  size_t last_lines_ = 0;
};

// One line with a turning mark while work goes on; ended by stop (a success
// line), cancel (a warning line) or remove (no line). Without a terminal
// only the final line is written.
class Spinner {
 public:
  Spinner(Prompts& prompts, std::string text);
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;
  Result<void> stop(std::string_view text);
  Result<void> cancel(std::string_view text);
  void remove();

 private:
  void halt();
  Prompts& p_;
  std::string text_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace quelt::cli
