// A snapshot's text: which controls make lines, the find filter, and how a
// line is written; and the ref's own syntax.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/text.h"
#include "computer/elements.h"
#include "computer/summary.h"

namespace quelt::computer {
namespace {

constexpr size_t kDefaultLines = 400, kFewestLines = 20, kMostLines = 2000;
constexpr size_t kNameChars = 100, kValueChars = 80, kLabelChars = 60;

bool named(const UiNode& n) { return n.name && !text::trim(*n.name).empty(); }

std::string quoted(std::string_view s, size_t n) { return text::debug_quote(one_line_text(s, n)); }

void flatten(const UiNode& n, size_t depth, bool root, const std::optional<std::string>& context,
             std::vector<ElementLine>& out) {
  bool keep = root || n.ref || n.truncated || (n.role == "heading" && named(n));
  if (!keep && n.role == "text" && named(n)) {
    const bool repeats = n.children.empty() && context && context->find(text::trim(*n.name)) != std::string::npos;
    keep = !repeats;
  }
  if (keep) {
    out.push_back({&n, depth});
    std::optional<std::string> inner;
    if (named(n) && (n.ref || n.role == "heading")) inner = n.name;
    for (const auto& c : n.children) flatten(c, depth + 1, false, inner, out);
    return;
  }
  const size_t start = out.size();
  for (const auto& c : n.children) flatten(c, depth, false, context, out);
  if (out.size() == start || !named(n)) return;
  for (size_t i = start; i < out.size(); ++i) ++out[i].depth;
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(start), ElementLine{&n, depth});
}

bool holds(const std::optional<std::string>& s, const std::string& needle) {
  return s && text::ascii_lower(*s).find(needle) != std::string::npos;
}

bool toggles(std::string_view role) {
  return role == "checkbox" || role == "radio" || role == "switch" || role == "tab";
}

std::string whole(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

}  // namespace

std::vector<ElementLine> elements_flatten(const std::vector<UiNode>& roots) {
  std::vector<ElementLine> out;
  for (const auto& r : roots) flatten(r, 0, true, std::nullopt, out);
  return out;
}

std::vector<ElementLine> elements_find(const std::vector<ElementLine>& lines, std::string_view find) {
  const std::string needle = text::ascii_lower(text::trim(find));
  if (needle.empty()) return lines;
  std::vector<bool> keep(lines.size(), false);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!holds(lines[i].node->name, needle) && !holds(lines[i].node->value, needle)) continue;
    keep[i] = true;
    size_t depth = lines[i].depth;
    for (size_t j = i; j-- > 0 && depth > 0;) {
      if (lines[j].depth < depth) {
        keep[j] = true;
        depth = lines[j].depth;
      }
    }
  }
  std::vector<ElementLine> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (keep[i]) out.push_back(lines[i]);
  }
  return out;
}

std::optional<std::string> element_position_text(const std::vector<SizedDisplay>& displays, bool several,
                                                 const UiNode& node) {
  if (!node.bounds) return std::nullopt;
  const double cx = node.bounds->x + node.bounds->w * 0.5, cy = node.bounds->y + node.bounds->h * 0.5;
  for (const auto& s : displays) {
    const DisplayDesc& d = s.display;
    if (cx < d.x || cy < d.y || cx >= d.x + d.points_width || cy >= d.y + d.points_height) continue;
    const double fx = (cx - d.x) / std::max(d.points_width, 1.0), fy = (cy - d.y) / std::max(d.points_height, 1.0);
    std::string out = "at " + whole(fx * s.shot_width) + "," + whole(fy * s.shot_height);
    if (several) out += " d" + std::to_string(d.id);
    return out;
  }
  return std::nullopt;
}

size_t elements_max_lines(std::optional<uint64_t> asked) {
  if (!asked) return kDefaultLines;
  return static_cast<size_t>(std::clamp<uint64_t>(*asked, kFewestLines, kMostLines));
}

ElementsText elements_tree_read(const std::vector<ElementLine>& lines, std::string_view snapshot_id, size_t max_lines,
                                const std::vector<SizedDisplay>& displays, bool several) {
  ElementsText out;
  size_t written = 0;
  for (const auto& line : lines) {
    if (written == max_lines) {
      ++out.left_out;
      continue;
    }
    ++written;
    const UiNode& n = *line.node;
    std::string s(line.depth * 2, ' ');
    s += n.role;
    if (n.name) s += " " + quoted(*n.name, kNameChars);
    if (n.password) {
      s += " (password, hidden)";
    } else if (n.value) {
      if (toggles(n.role) && *n.value == "1") {
        s += " checked";
      } else if (toggles(n.role) && *n.value == "0") {
      } else if (n.role == "checkbox" && *n.value == "2") {
        s += " mixed";
      } else {
        s += " = " + quoted(*n.value, kValueChars);
      }
    }
    if (!n.enabled) s += " disabled";
    if (n.focused) s += " focused";
    if (n.truncated) s += " \u2026";
    if (n.ref) {
      out.refs.push_back(&n);
      s += " @" + std::string(snapshot_id) + ":e" + std::to_string(out.refs.size());
      if (auto at = element_position_text(displays, several, n)) s += " " + *at;
    }
    out.lines += s + "\n";
  }
  return out;
}

std::string element_label(std::string_view role, const std::optional<std::string>& name) {
  if (!name) return "the " + std::string(role);
  return std::string(role) + " " + quoted(*name, kLabelChars);
}

Result<RefText> elements_ref_parse(std::string_view ref) {
  const auto bad = [&] {
    return make_error(text::debug_quote(ref) + " isn't a ref: use one from snapshot, like @k3f9:e12.");
  };
  std::string_view s = ref;
  while (s.starts_with('@')) s.remove_prefix(1);
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return bad();
  std::string_view number = s.substr(colon + 1);
  if (!number.starts_with('e')) return bad();
  number.remove_prefix(1);
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return bad();
  }
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  if (ec != std::errc() || end != number.data() + number.size() || n == 0) return bad();
  return RefText{std::string(s.substr(0, colon)), n};
}

}  // namespace quelt::computer
