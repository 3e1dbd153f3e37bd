// One undo, run once: when its handle is dropped, replaced or run. A holder
// whose members are such handles, declared in the order of their undo,
// cleans up by being dropped and can't forget a step.
#pragma once

#include <functional>
#include <utility>

namespace quelt {

class Undo {
 public:
  Undo() = default;
  explicit Undo(std::function<void()> undo) : undo_(std::move(undo)) {}
  Undo(Undo&& o) noexcept : undo_(std::exchange(o.undo_, nullptr)) {}
  Undo& operator=(Undo&& o) noexcept {
    if (this != &o) {
      run();
      undo_ = std::exchange(o.undo_, nullptr);
    }
    return *this;
  }
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;
  ~Undo() { run(); }

  // Undoes now; nothing when it was undone before.
  void run() {
    if (auto undo = std::exchange(undo_, nullptr)) undo();
  }
  explicit operator bool() const { return static_cast<bool>(undo_); }

 private:
  std::function<void()> undo_;
};

}  // namespace quelt
