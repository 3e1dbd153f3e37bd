#include "state/status.h"

#include "base/thread_name.h"

#include <pthread.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/atomic_file.h"
#include "base/json_io.h"
#include "base/version.h"
#include "paths/paths.h"

namespace quelt {

namespace {

using nlohmann::ordered_json;

std::mutex g_mutex;
std::optional<Status> g_status;

const char* remote_word(uint8_t state) {
  switch (state) {
    case 0:
      return "off";
    case 1:
      return "connecting";
    default:
      return "ready";
  }
}

[[noreturn]] void status_write_loop() {
  for (;;) {
    status_detail::write_tick();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace

std::atomic<uint8_t>& remote_access_state() {
  static std::atomic<uint8_t> state{0};
  return state;
}

uint64_t unix_now() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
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
    g_status->updated = unix_now();
    copy = *g_status;
  }
  auto text = json_dump_pretty(status_to_json(copy));
  if (!text) return;
  // Rewritten every second and only a mirror of memory: a lost write after a
  // crash costs nothing, so no flush to disk.
  AtomicWriteOptions options;
  options.sync = false;
  // Failures are silent: the file ages and readers take the host as gone.
  (void)write_file_atomic(config_dir() / "status.json", *text, options);
}

}  // namespace status_detail

void status_start(std::string url) {
  status_detail::store_initial(std::move(url));
  try {
    std::thread writer([] {
      set_thread_name("quelt-status");
      status_write_loop();
    });
    writer.detach();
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

std::optional<Status> status_snapshot() {
  std::lock_guard lock(g_mutex);
  return g_status;
}

ordered_json status_to_json(const std::optional<Status>& status) {
  if (!status) return nullptr;
  ordered_json j = ordered_json::object();
  j["version"] = status->version;
  j["pid"] = status->pid;
  j["screen_recording"] = status->screen_recording;
  j["accessibility"] = status->accessibility;
  j["capturing"] = status->capturing;
  j["url"] = status->url ? ordered_json(*status->url) : ordered_json(nullptr);
  j["remote"] = status->remote;
  j["updated"] = status->updated;
  j["support_links"] = status->support_links;
  j["idle"] = status->idle;
  return j;
}

std::optional<Status> status_parse(std::string_view bytes) {
  auto parsed = json_parse_object(bytes);
  if (!parsed) return std::nullopt;
  const ordered_json& j = *parsed;
  Status s;
  auto req = [&](const char* key) -> const ordered_json* {
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  };
  auto boolean = [&](const char* key, bool& out, bool required) {
    const ordered_json* v = req(key);
    if (!v || (!required && v->is_null())) return !v ? !required : true;
    if (!v->is_boolean()) return false;
    out = v->get<bool>();
    return true;
  };
  const ordered_json* version = req("version");
  if (!version || !version->is_string()) return std::nullopt;
  s.version = version->get<std::string>();
  const ordered_json* pid = req("pid");
  if (!pid || !pid->is_number_unsigned() || pid->get<uint64_t>() > UINT32_MAX) return std::nullopt;
  s.pid = static_cast<uint32_t>(pid->get<uint64_t>());
  const ordered_json* updated = req("updated");
  if (!updated || !updated->is_number_unsigned()) return std::nullopt;
  s.updated = updated->get<uint64_t>();
  if (!boolean("screen_recording", s.screen_recording, true) || !boolean("accessibility", s.accessibility, true) ||
      !boolean("capturing", s.capturing, true) || !boolean("support_links", s.support_links, false) ||
      !boolean("idle", s.idle, false)) {
    return std::nullopt;
  }
  if (const ordered_json* url = req("url"); url && !url->is_null()) {
    if (!url->is_string()) return std::nullopt;
    s.url = url->get<std::string>();
  }
  if (const ordered_json* remote = req("remote"); remote && !remote->is_null()) {
    if (!remote->is_string()) return std::nullopt;
    s.remote = remote->get<std::string>();
  }
  return s;
}

std::optional<Status> status_read() {
  auto file = read_file(config_dir() / "status.json");
  if (!file.bytes) return std::nullopt;
  return status_parse(*file.bytes);
}

}  // namespace quelt
