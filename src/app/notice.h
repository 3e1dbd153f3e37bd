// A line the app shows in the corner of a window for a moment.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace quelt::app {

struct Notice {
  // `note`: neither done nor failed, something the person should know
  // (drawn apart from good news).
  enum class Kind { success, error, note };
  Notice() = default;
  Notice(Kind k, std::string t, std::string a = {}, std::shared_ptr<const std::function<void()>> fn = {})
      : kind(k), text(std::move(t)), action(std::move(a)), act(std::move(fn)) {}
  Kind kind = Kind::success;
  std::string text;
  // A button beside the text, with these words, that runs `act` (on the UI
  // thread) and puts the notice away; the notice then stays longer.
  std::string action;
  std::shared_ptr<const std::function<void()>> act;
  bool operator==(const Notice&) const = default;
};

}  // namespace quelt::app
