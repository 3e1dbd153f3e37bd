// The live state of the running host, kept in memory behind one lock and
// mirrored once a second into `status.json`, which is how every other process
// learns whether a host is running and where.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace quelt {

struct Status {
  std::string version;
  uint32_t pid = 0;
  bool screen_recording = false;
  bool accessibility = false;
  bool capturing = false;
  std::optional<std::string> url;
  // "off", "connecting" or "ready"; empty before the first tick.
  std::string remote;
  uint64_t updated = 0;
  bool support_links = false;
  bool idle = false;
  // Why the control socket couldn't be made (the commands can't reach it).
  std::optional<std::string> control;
  // The TCP ports it serves (web, HTTPS), for the commands' checks.
  std::vector<uint16_t> tcp_ports;
  // The addresses the command line chose over the "bind" setting.
  std::optional<std::string> bind;

  bool operator==(const Status&) const = default;
};
QUELT_JSON_DECLARE(Status);

// State of remote access, written by the rendezvous link (0 off,
// 1 connecting, 2 ready) and read by the status writer without the lock.
std::atomic<uint8_t>& remote_access_state();

// Stores the initial record for this process (replacing any earlier one)
// and starts the writer thread, which runs until the process ends.
void status_start(std::string url);

// Set the field when a record exists; otherwise nothing.
void status_set_capturing(bool capturing);
void status_set_idle(bool idle);
void status_set_control_problem(std::string why);
void status_set_tcp_ports(std::vector<uint16_t> ports);
void status_set_bind(std::string addresses);

// A copy of the record; none before status_start.
std::optional<Status> status_snapshot();

// `status.json` of the configuration folder; none when it is missing,
// unreadable or malformed.
std::optional<Status> status_read();
std::optional<Status> status_parse(std::string_view bytes);

// The text of status.json: the ten keys in file order, pretty, no line feed
// at the end.
std::string status_file_text(const Status& status);

// A status file tells of a live host when it was written less than six
// seconds before `now` (a time in the future counts as now).
// The record's host process is still there: a host killed outright leaves
// a record that reads as current for seconds. A record without a pid counts.
bool status_host_alive(const Status& status);
// The process is stopped by a signal (SIGSTOP, a debugger): alive, but it
// writes no status and answers nothing until it goes on.
bool status_process_paused(uint32_t pid);
bool status_is_current(uint64_t updated, uint64_t now);

namespace status_detail {
// One tick of the writer, without the sleep; for tests.
void write_tick();
// The record as status_start leaves it, without starting the writer.
void store_initial(std::string url);
// Forgets the record, so a test starts from a process without a host.
void reset();
}  // namespace status_detail

}  // namespace quelt
