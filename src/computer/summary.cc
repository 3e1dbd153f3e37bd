#include "computer/summary.h"

#include <cmath>
#include <cstdio>
#include <type_traits>

#include "base/text.h"
#include "base/text_case.h"

namespace quelt::computer {
namespace {

namespace act = messages::action;

// Whole numbers, as "{:.0}" writes them (halves to even).
std::string whole(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

std::string at(double x, double y) { return whole(x) + ", " + whole(y); }

// Shortest decimal form that reads back as the same double.
std::string shortest(double v) {
  char buf[64];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

std::string nonempty_or(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a && !a->empty()) return *a;
  if (b && !b->empty()) return *b;
  return "";
}

}  // namespace

size_t char_count(std::string_view text) {
  size_t n = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    if (!text::utf8_next(text, pos)) ++pos;
    ++n;
  }
  return n;
}

std::string first_chars(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < text.size(); ++i) {
    if (!text::utf8_next(text, pos)) ++pos;
  }
  return std::string(text.substr(0, pos));
}

std::string one_line_text(std::string_view text, size_t n) {
  std::string joined;
  for (std::string_view piece : text::split_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  if (char_count(joined) <= n) return joined;
  return first_chars(joined, n) + "…";
}

std::string agent_keys_log_text(std::string_view keys, bool secure_input) {
  if (secure_input) return "a key, into a password field";
  return std::string(keys);
}

std::string action_summary_text(const messages::Action& action, bool secure_input) {
  return std::visit(
      [&](const auto& a) -> std::string {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, act::Screenshot> || std::is_same_v<T, act::WaitForChange>) {
          return a.display ? "display " + std::to_string(*a.display) : "";
        } else if constexpr (std::is_same_v<T, act::Click>) {
          return a.button.value_or("left") + " ×" + std::to_string(a.count.value_or(1)) + " at " + at(a.x, a.y);
        } else if constexpr (std::is_same_v<T, act::Move> || std::is_same_v<T, act::Scroll>) {
          return "at " + at(a.x, a.y);
        } else if constexpr (std::is_same_v<T, act::Drag>) {
          return at(a.from_x, a.from_y) + " → " + at(a.to_x, a.to_y);
        } else if constexpr (std::is_same_v<T, act::Type>) {
          return std::to_string(char_count(a.text)) + " characters";
        } else if constexpr (std::is_same_v<T, act::Key>) {
          return agent_keys_log_text(a.keys, secure_input);
        } else if constexpr (std::is_same_v<T, act::Snapshot>) {
          return a.app.value_or("");
        } else if constexpr (std::is_same_v<T, act::Press>) {
          return a.ref;
        } else if constexpr (std::is_same_v<T, act::SetValue>) {
          return a.ref + ": " + std::to_string(char_count(a.text)) + " characters";
        } else if constexpr (std::is_same_v<T, act::RequestHelp> || std::is_same_v<T, act::Confirm>) {
          return first_chars(a.text, 200);
        } else if constexpr (std::is_same_v<T, act::CheckAnswer>) {
          return "question " + std::to_string(a.id);
        } else if constexpr (std::is_same_v<T, act::Record>) {
          if (a.stop) return "stop " + std::to_string(*a.stop);
          if (a.start) return "start";
          return shortest(a.seconds.value_or(5)) + " s";
        } else if constexpr (std::is_same_v<T, act::RunCommand>) {
          return std::to_string(char_count(a.command)) + " characters";
        } else if constexpr (std::is_same_v<T, act::Open>) {
          return nonempty_or(a.app, a.url);
        } else if constexpr (std::is_same_v<T, act::Apps>) {
          return "";
        } else {
          static_assert(std::is_same_v<T, act::AppLink>);
          return a.app;
        }
      },
      action);
}

}  // namespace quelt::computer
