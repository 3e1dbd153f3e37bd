#include "app/list_items.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "app/store.h"
#include "viewer/relative_time.h"

namespace quelt::app {
namespace {

constexpr std::string_view kDot = " · ";

int64_t signed_time(uint64_t t) { return static_cast<int64_t>(std::min<uint64_t>(t, INT64_MAX)); }

std::string counted(uint64_t count, std::string_view unit) {
  std::string text = std::to_string(count) + " " + std::string(unit);
  if (count != 1) text += "s";
  return text;
}

// By the exact value of `how`; the last row is every other value.
constexpr std::array<std::pair<std::string_view, HistoryKind>, 5> kHistoryKinds{{
    {"guest", {"With a link", "link", Role::primary, true}},
    {"token", {"With the token", "key-round", Role::primary, true}},
    {"refused", {"Turned away", "ban", Role::danger, false}},
    {"tailnet", {"Your tailnet", "network", Role::success, true}},
    {{}, {{}, "network", Role::success, true}},
}};

struct LinkSwitch {
  std::string_view id;
  std::string_view label;
  bool LinkFormOptions::*flag;
};

constexpr std::array<LinkSwitch, 5> kLinkSwitches{{
    {"l-files", "Files", &LinkFormOptions::files},
    {"l-clip", "Clipboard", &LinkFormOptions::clipboard},
    {"l-ask", "Ask me each time", &LinkFormOptions::ask_first},
    {"l-passkey", "Require a passkey", &LinkFormOptions::require_passkey},
    {"l-tailnet", "Only on my Tailscale network", &LinkFormOptions::tailnet_only},
}};

const LinkSwitch* link_switch(std::string_view id) {
  for (const LinkSwitch& entry : kLinkSwitches) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

}  // namespace

Row render_chat_message(const ChatLine& message, uint64_t now) {
  Row row;
  row.kind = RowKind::bubble;
  row.title = (message.mine ? std::string("You") : message.from) + std::string(kDot) +
              viewer::format_time_since(signed_time(message.at), signed_time(now));
  row.description = message.text;
  row.at_end = message.mine;
  return row;
}

Row render_approval_card(const QuestionRow& question) {
  Row row;
  row.kind = RowKind::stacked;
  row.icon = "globe";
  row.tint = Role::primary;
  row.title = "An agent asks to use this computer";
  const size_t cut = question.text.find(" [");
  row.description = question.text.substr(0, cut);
  const std::string prefix = "pick-" + std::to_string(question.id) + "-";
  for (const std::string& choice : question.choices) row.controls.push_back(button(prefix + choice, choice));
  row.controls.push_back(spacer());
  row.controls.push_back(button(kApprovalDenyId, "Deny", Style::ghost));
  return row;
}

std::string format_time_ago(uint64_t s) {
  if (s < 120) return "just now";
  if (s < 7200) return std::to_string(s / 60) + " minutes ago";
  if (s < 172800) return std::to_string(s / 3600) + " hours ago";
  return std::to_string(s / 86400) + " days ago";
}

HistoryKind history_kind(std::string_view how) {
  for (const auto& [key, kind] : kHistoryKinds) {
    if (key == how && !key.empty()) return kind;
  }
  return kHistoryKinds.back().second;
}

std::string history_duration(uint64_t secs) {
  if (secs >= 86400 && secs % 86400 == 0) return counted(secs / 86400, "day");
  if (secs < 3600) return counted((secs + 59) / 60, "minute");
  return counted((secs + 1800) / 3600, "hour");
}

std::string history_subtitle(const ConnectionEntry& entry) {
  const HistoryKind kind = history_kind(entry.how);
  std::vector<std::string> parts;
  parts.emplace_back(kind.label.empty() ? entry.how : std::string(kind.label));
  if (entry.remote) parts.emplace_back("from anywhere");
  if (!entry.detail.empty()) parts.push_back(entry.detail);
  if (kind.shows_duration && entry.secs > 0) parts.push_back(history_duration(entry.secs));
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kDot;
    out += parts[i];
  }
  return out;
}

Row render_history_row(const ConnectionEntry& entry, uint64_t now) {
  const HistoryKind kind = history_kind(entry.how);
  return icon_row(std::string(kind.icon), kind.colour, entry.device.empty() ? "A browser" : entry.device,
                  history_subtitle(entry),
                  {caption(viewer::format_time_since(signed_time(entry.start), signed_time(now)))});
}

std::vector<Row> history_rows_collect(const std::vector<ConnectionEntry>& entries, size_t limit, uint64_t now) {
  const size_t count = std::min(limit, entries.size());
  std::vector<Row> rows;
  rows.reserve(count);
  for (size_t i = 0; i < count; ++i) rows.push_back(render_history_row(entries[i], now));
  return rows;
}

std::vector<Row> render_rows_fold(const std::vector<std::string>& lines) {
  std::vector<Row> rows;
  rows.reserve(lines.size());
  for (const std::string& line : lines) rows.push_back(empty_note(line));
  return rows;
}

std::optional<Row> link_form_switch(std::string_view id, std::string description, const LinkFormOptions& form) {
  const LinkSwitch* entry = link_switch(id);
  if (entry == nullptr) return std::nullopt;
  std::string label(entry->label);
  Row row = setting_row(label, std::move(description), {toggle(std::string(id), label, form.*(entry->flag))});
  row.id = "row-" + std::string(id);
  return row;
}

bool link_form_click(LinkFormOptions& form, std::string_view id, std::string_view value) {
  const LinkSwitch* entry = link_switch(id);
  if (entry == nullptr) return false;
  form.*(entry->flag) = value == "on";
  return true;
}

HostSnapshot host_snapshot_clone(const Store& store) { return store.snapshot(); }

Settings settings_clone(const Settings& settings) { return settings; }

}  // namespace quelt::app
