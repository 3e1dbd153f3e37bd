#include "app/remote/term_view.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/base64.h"

namespace quelt::app::remote {

using json = nlohmann::ordered_json;

namespace {

uint16_t fit_cells(double pixels, double inset, double cell, double least) {
  double n = std::floor((pixels - inset) / cell);
  if (!(n >= least)) n = least;  // a NaN too
  if (n > 65535) n = 65535;
  return static_cast<uint16_t>(n);
}

std::optional<int64_t> exit_code(const json& msg) {
  const auto it = msg.find("code");
  if (it == msg.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return std::nullopt;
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

void TermView::on_host_message(const json& msg) {
  if (!msg.is_object()) return;
  const auto op = msg.find("op");
  if (op == msg.end() || !op->is_string()) return;
  // Another shell's event (one closed before this pane opened); a host that
  // numbers nothing leaves the number out.
  if (const auto shell = msg.find("shell"); shell_ != 0 && shell != msg.end() && *shell != json(shell_)) return;
  if (*op == "output") {
    const auto data = msg.find("data");
    if (data == msg.end() || !data->is_string()) return;
    // Output that doesn't decode is dropped whole: the screen keeps its state.
    if (auto bytes = base64::decode_canonical(data->get_ref<const std::string&>())) screen_.feed(*bytes);
  } else if (*op == "exit") {
    exit_ = TermExit{exit_code(msg)};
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
