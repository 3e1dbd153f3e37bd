#include "state/status.h"

#include "base/clock.h"
#include "base/thread_name.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/thread_owner.h"
#include "base/version.h"
#include "json/declare.h"
#include "paths/paths.h"

namespace quelt {

namespace {

std::mutex g_mutex;
std::optional<Status> g_status;

const char* remote_word(uint8_t state) {
  switch (state) {
    case 0: return "off";
    case 1: return "connecting";
    default: return "ready";
  }
}

// The last write is the one before the host's stop.
void status_write_loop(const ThreadStop& stop) {
  do {
    status_detail::write_tick();
  } while (stop.wait_for(std::chrono::seconds(1)));
}

}  // namespace

std::atomic<uint8_t>& remote_access_state() {
  static std::atomic<uint8_t> state{0};
  return state;
}

// The state letter of /proc/PID/stat ('R', 'S', 'T', 'Z', ...); none without it.
static std::optional<char> process_state(uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const size_t name_end = line.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= line.size()) return std::nullopt;
  return line[name_end + 2];
}

bool status_host_alive(const Status& status) {
  if (status.pid == 0) return true;
  if (::kill(static_cast<pid_t>(status.pid), 0) != 0 && errno != EPERM) return false;
  // A killed host its parent hasn't reaped yet is still a process, but no host.
  return process_state(status.pid) != 'Z';  // no /proc: the signal's answer stands
}

bool status_process_paused(uint32_t pid) {
  const std::optional<char> state = process_state(pid);
  if (!state) return false;
  const char letter = *state;
  return letter == 'T' || letter == 't';
}

bool status_is_current(uint64_t updated, uint64_t now) { return now <= updated || now - updated < 6; }

namespace status_detail {

void store_initial(std::string url) {
  Status s;
  s.version = kVersion;
  s.pid = static_cast<uint32_t>(::getpid());
  s.url = std::move(url);
  s.support_links = true;
  std::lock_guard lock(g_mutex);
  g_status = std::move(s);
}

void reset() {
  std::lock_guard lock(g_mutex);
  g_status.reset();
}

void write_tick() {
  Status copy;
  {
    std::lock_guard lock(g_mutex);
    if (!g_status) return;
    g_status->accessibility = true;
    g_status->remote = remote_word(remote_access_state().load(std::memory_order_relaxed));
    g_status->screen_recording = true;
    g_status->updated = unix_time_s();
    copy = *g_status;
  }
  std::string text = status_file_text(copy);
  // Rewritten every second and only a mirror of memory: a lost write after a
  // crash costs nothing, so no flush to disk.
  AtomicWriteOptions options;
  options.sync = false;
  // The file ages when writes fail and readers take the host as gone, so a
  // failure is said once, and again when it clears.
  static bool failing = false;  // the writer thread's alone
  auto written = write_file_atomic(config_dir() / "status.json", text, options);
  if (!written && !failing) {
    spdlog::warn("status: can't write {}: {}; commands may take this host as stopped until it can",
                 log_escape((config_dir() / "status.json").string()), log_escape(written.message()));
  } else if (written && failing) {
    spdlog::info("status: {} is written again", log_escape((config_dir() / "status.json").string()));
  }
  failing = !written;
}

}  // namespace status_detail

void status_start(std::string url) {
  status_detail::store_initial(std::move(url));
  try {
    // Writes status.json every second until the host stops.
    host_threads().start("quelt-status", status_write_loop);
  } catch (const std::system_error&) {
    spdlog::critical("failed to spawn thread");
    std::abort();
  }
}

void status_set_capturing(bool capturing) {
  std::lock_guard lock(g_mutex);
  if (g_status) g_status->capturing = capturing;
}

void status_set_idle(bool idle) {
  std::lock_guard lock(g_mutex);
  if (g_status) g_status->idle = idle;
}

void status_set_control_problem(std::string why) {
  std::lock_guard lock(g_mutex);
  if (g_status) g_status->control = std::move(why);
}

void status_set_tcp_ports(std::vector<uint16_t> ports) {
  std::lock_guard lock(g_mutex);
  if (g_status) g_status->tcp_ports = std::move(ports);
}

void status_set_bind(std::string addresses) {
  std::lock_guard lock(g_mutex);
  if (g_status) g_status->bind = std::move(addresses);
}

std::optional<Status> status_snapshot() {
  std::lock_guard lock(g_mutex);
  return g_status;
}

// status.json in its fixed key order; `remote`, `support_links` and `idle`
// came later, so a file without them (or with null for them) still reads;
// `control` is there only when something is wrong, `bind` only when the
// command line set it.
QUELT_JSON_RECORD(Status, QUELT_F(version), QUELT_F(pid), QUELT_F(screen_recording), QUELT_F(accessibility),
                  QUELT_F(capturing), QUELT_F(url), QUELT_F(remote, defaulted | null_default), QUELT_F(updated),
                  QUELT_F(support_links, defaulted | null_default), QUELT_F(idle, defaulted | null_default),
                  QUELT_F(control, defaulted | omit), QUELT_F(tcp_ports, defaulted | omit),
                  QUELT_F(bind, defaulted | omit));

std::string status_file_text(const Status& status) { return json::to_json_pretty(status); }

std::optional<Status> status_parse(std::string_view bytes) {
  auto status = json::from_json_object<Status>(bytes);
  if (!status) return std::nullopt;
  return std::move(*status);
}

std::optional<Status> status_read() {
  auto file = read_file(config_dir() / "status.json");
  if (!file.bytes) return std::nullopt;
  return status_parse(*file.bytes);
}

}  // namespace quelt
