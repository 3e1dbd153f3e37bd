// The items that several pages list, built one record at a time: a chat
// message, an agent's request to use this computer, one entry of the
// connection log, a muted text line, and the on/off switches of the new-link
// form. Every field is read leniently; nothing here fails. Texts from other
// people and programs go into the rows as they are and the renderer draws
// them as plain text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/page.h"
#include "app/rows.h"
#include "app/snapshot.h"
#include "state/connection_entry.h"

namespace quelt::app {

class Store;

// "You" or the sender, " · " and the age, above the text; own messages at
// the end.
Row render_chat_message(const ChatLine& message, uint64_t now);

// The globe badge, "An agent asks to use this computer" over the text before
// the first " [", then "pick-{id}-{choice}" per choice, a spacer and "deny".
Row render_approval_card(const QuestionRow& question);
// The id of the card's refusal; its other buttons are the choices.
inline constexpr const char* kApprovalDenyId = "deny";

// Below 120 s "just now", then whole minutes, hours or days, always plural.
std::string format_time_ago(uint64_t seconds);

struct HistoryKind {
  std::string_view label;  // empty: the `how` itself
  std::string_view icon;
  Role colour;
  bool shows_duration;
};
// The kind of an exact `how`; an unknown one is the last row of the table.
HistoryKind history_kind(std::string_view how);
// "1 minute", "2 hours", "3 days": whole days, minutes rounded up below an
// hour, else the nearest hour.
std::string history_duration(uint64_t secs);
// The label, "from anywhere", the detail and the duration, joined by " · ".
std::string history_subtitle(const ConnectionEntry& entry);
Row render_history_row(const ConnectionEntry& entry, uint64_t now);
// The first min(limit, n) entries in the order given.
std::vector<Row> history_rows_collect(const std::vector<ConnectionEntry>& entries, size_t limit, uint64_t now);

// One muted line per text.
std::vector<Row> render_rows_fold(const std::vector<std::string>& lines);

// The new-link form's options that its switches set.
struct LinkFormOptions {
  bool files = true;
  bool clipboard = true;
  bool ask_first = false;
  bool require_passkey = false;
  bool tailnet_only = false;
  bool operator==(const LinkFormOptions&) const = default;
};
// The row of one switch ("l-files", "l-clip", "l-ask", "l-passkey",
// "l-tailnet"): title and switch share the label; none for another id.
std::optional<Row> link_form_switch(std::string_view id, std::string description, const LinkFormOptions& form);
// A click on one of the switches sets its flag from the value ("on"/"off");
// whether the id was one of them, so the caller draws again.
bool link_form_click(LinkFormOptions& form, std::string_view id, std::string_view value);

// The copy every render starts from, taken once so that no builder holds
// the Store while it builds.
HostSnapshot host_snapshot_clone(const Store& store);
Settings settings_clone(const Settings& settings);

// What a filtering sequence keeps, gathered as copies into a list that
// starts with room for four.
template <class Range, class Keep>
auto collect_rows(const Range& records, Keep keep) {
  std::vector<std::decay_t<decltype(*std::begin(records))>> out;
  out.reserve(4);
  for (const auto& record : records) {
    if (keep(record)) out.push_back(record);
  }
  return out;
}
// One text of every record, then every key of a set, as copies.
template <class Records, class Text, class Keys>
std::vector<std::string> collect_texts(const Records& records, Text text, const Keys& keys) {
  std::vector<std::string> out;
  out.reserve(4);
  for (const auto& record : records) out.emplace_back(text(record));
  for (const auto& key : keys) out.emplace_back(key);
  return out;
}

}  // namespace quelt::app
