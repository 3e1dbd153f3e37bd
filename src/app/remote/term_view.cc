#include "app/remote/term_view.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/base64.h"

namespace quelt::app::remote {

namespace {

uint16_t fit_cells(double pixels, double inset, double cell, double least) {
  double n = std::floor((pixels - inset) / cell);
  if (!(n >= least)) n = least;  // a NaN too
  if (n > 65535) n = 65535;
  return static_cast<uint16_t>(n);
}

}  // namespace

TermSize term_fit(double w, double h) {
  return {fit_cells(w, 2 * kTermInsetX, kTermCellWidth, 10), fit_cells(h, 2 * kTermInsetY, kTermLineHeight, 3)};
}

std::string term_exit_text(const TermExit& exit) {
  if (!exit.code) return "The shell ended.";
  return "The shell ended (" + std::to_string(*exit.code) + ").";
}

TermView::TermView(Send send, ClipboardText clipboard, uint64_t shell)
    : send_(std::move(send)), clipboard_(std::move(clipboard)), shell_(shell) {}

void TermView::fit_size(double w, double h) {
  const TermSize size = term_fit(w, h);
  if (size.rows == rows_ && size.cols == cols_ && open_) return;
  rows_ = size.rows;
  cols_ = size.cols;
  screen_.resize(rows_, cols_);
  if (open_) {
    send_(messages::term::Resize{cols_, rows_});
  } else if (!exit_) {
    send_(messages::term::Open{cols_, rows_, shell_});
    open_ = true;
  }
}

void TermView::on_host_message(const messages::ServerTerm& msg) {
  // Another shell's event (one closed before this pane opened); a host that
  // numbers nothing leaves the number out, which reads as 0.
  const uint64_t shell = std::visit([](const auto& m) { return m.shell; }, msg);
  if (shell_ != 0 && shell != 0 && shell != shell_) return;
  if (const auto* output = std::get_if<messages::term::Output>(&msg)) {
    // Output that doesn't decode is dropped whole: the screen keeps its state.
    if (auto bytes = base64::decode_canonical(output->data)) screen_.feed(*bytes);
  } else if (const auto* exit = std::get_if<messages::term::Exit>(&msg)) {
    exit_ = TermExit{exit->code};
    open_ = false;
  }
}

bool TermView::key_down(const TermKey& key) {
  TermKeyResult result = term_key_bytes(key, screen_);
  switch (result.step) {
    case TermKeyStep::propagate: return false;
    case TermKeyStep::paste: paste(); return true;
    case TermKeyStep::send:
      if (!result.bytes.empty()) send_input(result.bytes);
      return true;
  }
  return true;
}

void TermView::paste() { send_input(term_paste_bytes(clipboard_ ? clipboard_() : std::string(), screen_)); }

void TermView::send_input(std::string_view bytes) { send_(messages::term::Input{base64::encode(bytes)}); }

void TermView::close() {
  if (!open_) return;
  send_(messages::term::Close{});
  open_ = false;
}

}  // namespace quelt::app::remote
