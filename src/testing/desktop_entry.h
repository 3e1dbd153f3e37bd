// A desktop entry read back the way a desktop reads it: a key's string
// value with its escapes undone, and an Exec value split into arguments by
// the quoting rules, so tests see what would really run.
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::testing {

// The value of `key` in `group` ("Desktop Entry", "Desktop Action x"), its
// string escapes (\s \n \t \r \\) undone; none when absent.
inline std::optional<std::string> desktop_value(const std::string& text, std::string_view group, std::string_view key) {
  std::istringstream in(text);
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.starts_with("[") && line.ends_with("]")) {
      current = line.substr(1, line.size() - 2);
      continue;
    }
    if (current != group || !line.starts_with(std::string(key) + "=")) continue;
    const std::string raw = line.substr(key.size() + 1);
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\' || i + 1 == raw.size()) {
        out += raw[i];
        continue;
      }
      const char e = raw[++i];
      out += e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    }
    return out;
  }
  return std::nullopt;
}

// An Exec value (escapes already undone) as its arguments: spaces split
// outside quotes, inside them \" \` \$ \\ stand for the character, and %%
// is a percent sign. Field codes other than %% are kept as written.
inline std::vector<std::string> desktop_exec_split(std::string_view exec) {
  std::vector<std::string> args;
  std::string cur;
  bool quoted = false, any = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size() &&
                 std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
        cur += exec[++i];
      } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
        cur += exec[++i];
      } else {
        cur += c;
      }
    } else if (c == ' ') {
      if (any) args.push_back(cur);
      cur.clear();
      any = false;
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      cur += exec[++i];
      any = true;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) args.push_back(cur);
  return args;
}

}  // namespace quelt::testing
