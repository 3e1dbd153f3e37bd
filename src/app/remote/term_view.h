// The terminal of the other computer inside its remote view: a VT100
// screen fed with the host's output, its size fitted to the pane, and the
// keys and pastes sent back, all as "term" control messages on the view's
// connection. Qt-free; everything runs on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/remote/term_keys.h"
#include "messages/term.h"
#include "terminal/vt_screen.h"

namespace quelt::app::remote {

inline constexpr uint16_t kTermRows = 24, kTermCols = 80;
inline constexpr size_t kTermScrollback = 2000;
// The 13 px monospace font's advance and line, and the pane's insets on
// both sides together: the fit and the drawing share them.
inline constexpr double kTermCellWidth = 7.83, kTermLineHeight = 17;
inline constexpr double kTermInsetX = 8, kTermInsetY = 6;

// The shell has ended, with its code when the host gave one that reads as
// a signed 64-bit integer.
struct TermExit {
  std::optional<int64_t> code;
  bool operator==(const TermExit&) const = default;
};

// The grid for a pane of w x h pixels: at least 10 x 3, at most 65535.
struct TermSize {
  uint16_t cols = 0, rows = 0;
  bool operator==(const TermSize&) const = default;
};
TermSize term_fit(double w, double h);

// "The shell ended (3)." or "The shell ended." without a code.
std::string term_exit_text(const TermExit& exit);

class TermView {
 public:
  using Send = std::function<void(messages::ClientTerm)>;
  using ClipboardText = std::function<std::string()>;

  // `send` queues one control message to the host; `clipboard` reads the
  // local clipboard's text (empty when there is none). `shell` numbers this
  // pane's shell for the host to echo, so the events of a shell closed just
  // before (its exit comes after the close) never reach a newer pane; 0 sends
  // no number and takes every event.
  TermView(Send send, ClipboardText clipboard, uint64_t shell = 0);

  uint64_t shell() const { return shell_; }
  uint16_t rows() const { return rows_; }
  uint16_t cols() const { return cols_; }
  bool open() const { return open_; }
  const std::optional<TermExit>& exit() const { return exit_; }
  const terminal::VtScreen& screen() const { return screen_; }

  // The pane laid out at w x h pixels: the first fit opens the shell
  // there, later changes resize it; nothing goes out after an exit.
  void fit_size(double w, double h);
  // One host message whose "t" is "term".
  void on_host_message(const messages::ServerTerm& msg);
  // True when the key stops here; false: the app's bindings see it.
  bool key_down(const TermKey& key);
  void paste();
  // Sent whether or not the shell is open: the host ignores what it can't use.
  void send_input(std::string_view bytes);
  // "close" when open: no shell outlives the pane.
  void close();

 private:
  Send send_;
  ClipboardText clipboard_;
  uint64_t shell_ = 0;
  terminal::VtScreen screen_{kTermRows, kTermCols, kTermScrollback};
  uint16_t rows_ = kTermRows, cols_ = kTermCols;
  bool open_ = false;
  std::optional<TermExit> exit_;
};

}  // namespace quelt::app::remote
