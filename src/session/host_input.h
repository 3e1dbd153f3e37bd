// The host's input injector and clipboard as viewer sessions reach them: one
// input lock for every session, the typing jobs and the paste, and the
// virtual game controllers of each session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "clipboard/backend.h"
#include "input/injector.h"
#include "input/typing.h"

namespace quelt::session {

class InputService {
 public:
  explicit InputService(std::shared_ptr<InputInjector> injector) : injector_(std::move(injector)) {}

  // Runs `fn` with the injector under the host's input lock.
  template <class F>
  decltype(auto) locked(F&& fn) {
    std::lock_guard lock(mu_);
    return std::forward<F>(fn)(*injector_);
  }

  // Types `text` with the lock taken per character (input/typing.h): the
  // characters that had no key, or nothing when it could not be typed as
  // text. Blocking.
  std::optional<size_t> type_text(const std::string& text) {
    return type_text_paced([this](const std::function<void(InputInjector&)>& fn) { locked(fn); }, text);
  }

  // A session's game-controller events and the unplugging of its pads, set
  // before the service is shared; unset, the events are dropped.
  std::function<void(uint64_t session, const Gamepad& event)> gamepad_event;
  std::function<void(uint64_t session)> gamepad_release;

 private:
  std::mutex mu_;
  std::shared_ptr<InputInjector> injector_;
};

class ClipboardService {
 public:
  explicit ClipboardService(std::shared_ptr<ClipboardBackend> backend) : backend_(std::move(backend)) {}
  // Blocking: call it on the blocking pool.
  ClipboardBackend& backend() { return *backend_; }

 private:
  std::shared_ptr<ClipboardBackend> backend_;
};

}  // namespace quelt::session
