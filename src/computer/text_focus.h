// Whether a text field has the keyboard focus, for a viewer that shows an
// on-screen keyboard: each input event of a watching viewer starts checks
// 20, 120 and 450 ms later (a click moves the focus only once the app has
// handled it), and the viewer hears only of changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace quelt::computer {

// One per viewer session, shared with its check tasks.
struct TextFocusWatch {
  std::atomic<bool> watching{false};
  std::atomic<uint64_t> generation{0};
  std::atomic<uint8_t> last_sent{0};  // 0 nothing yet, 1 no text field, 2 a text field
  // What the checks ask (run on the blocking pool): 0 no text field, 1 a
  // text field, 2 can't tell. None: the controls reader's answer. Set before
  // the first input, read without a lock after.
  std::function<int()> check;
};

// Queues `textFocus` for the viewer (dropped once its session ended).
using TextFocusSend = std::function<void(bool on)>;

// When watching: a newer generation and its checks, as a task on `executor`.
void text_focus_after_input(const std::shared_ptr<TextFocusWatch>& watch, TextFocusSend send,
                            const boost::asio::any_io_executor& executor);

}  // namespace quelt::computer
