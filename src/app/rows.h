// The rows the app's pages show, made from the host's pipe replies and from
// state files. The pipe replies are read leniently: a member of the wrong
// type gives its empty value instead of refusing the reply, so a newer or
// older host never blanks a whole list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access/passes.h"
#include "agents/records.h"
#include "json/record.h"
#include "state/connection_entry.h"

namespace quelt::push {
struct Subscription;
}

namespace quelt::app {

struct ViewerRow {
  uint64_t id = 0;
  std::string describe;
  bool operator==(const ViewerRow&) const = default;
};

struct PendingRow {
  uint64_t id = 0;
  std::string who;
  bool operator==(const PendingRow&) const = default;
};

struct ChatLine {
  uint64_t at = 0;
  std::string from;
  bool mine = false;
  std::string text;
  bool operator==(const ChatLine&) const = default;
};

struct QuestionRow {
  uint64_t id = 0;
  bool help = false;
  bool consent = false;
  std::string text;
  std::vector<std::string> choices;
  bool operator==(const QuestionRow&) const = default;
};

struct ClientPair {
  std::string id;
  std::string name;
  bool operator==(const ClientPair&) const = default;
};

struct DeviceRow {
  std::string id;
  std::string device;
  std::string scope;
  uint64_t expires = 0;
  bool passkey = false;
  bool operator==(const DeviceRow&) const = default;
};

struct AgentRow {
  std::string id;
  std::string client_name;
  std::string domain;
  std::string scope;
  uint64_t last_used = 0;
  bool operator==(const AgentRow&) const = default;
};

// The list under `key` of a reply object; empty for any other shape.
std::vector<ViewerRow> viewer_rows(const json::Any& reply);
std::vector<PendingRow> pending_rows(const json::Any& reply);
std::vector<ChatLine> chat_lines(const json::Any& reply);
std::vector<QuestionRow> question_rows(const json::Any& reply);

// The agent reply's flags: status.paused, status.stopped, privacy.
struct AgentFlags {
  bool paused = false;
  bool stopped = false;
  bool privacy = false;
  bool privacy_screen = true;  // unsaid: taken as there
  bool operator==(const AgentFlags&) const = default;
};
AgentFlags agent_flags(const json::Any& reply);

// Clients asking to be installed (and not installed yet), and installed ones.
std::vector<ClientPair> clients_requesting(const std::vector<oauth::Client>& clients);
std::vector<ClientPair> clients_installed(const std::vector<oauth::Client>& clients);

// Passes expiring after `now`, "A browser" for a pass without a device name.
std::vector<DeviceRow> device_rows(const std::vector<PassSummary>& passes, uint64_t now);
// Grants neither revoked, nor 180 days old, nor 30 days unused.
std::vector<AgentRow> agent_rows(const std::vector<oauth::Grant>& grants, uint64_t now);

// Newest first.
std::vector<ConnectionEntry> history_newest_first(std::vector<ConnectionEntry> entries);

// "Messages, questions, activity" as the subscription takes them ("Nothing"
// for none), " · guest" after a device that isn't the owner's.
std::string push_device_label(const push::Subscription& subscription);

}  // namespace quelt::app
