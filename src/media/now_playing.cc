#include "media/now_playing.h"
#include "base/thread_owner.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <variant>

#include "base/log.h"
#include "base/text.h"
#include "media/watcher.h"
#include "platform/process.h"
#include "testmode/switch.h"

namespace quelt::media {

namespace {

using Json = nlohmann::ordered_json;

struct WatcherSource {
  std::shared_ptr<std::atomic<bool>> stop;
};
struct HelperSource {
  ChildProcess process;
};
using Source = std::variant<std::monostate, WatcherSource, HelperSource>;

std::mutex g_source_mu;
Source g_source;
std::atomic<uint64_t> g_generation{0};
std::mutex g_current_mu;
std::optional<Json> g_current;

// A 1 x 1 blue PNG.
constexpr const char* kTestPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

std::string test_record() {
  Json r;
  r["title"] = "Test Tone";
  r["artist"] = "Quelt";
  r["album"] = "Samples";
  r["playing"] = true;
  r["rate"] = 1;
  r["duration"] = 245.0;
  r["elapsed"] = 12.0;
  r["artworkId"] = "test";
  r["artwork"] = kTestPng;
  r["artworkType"] = "image/png";
  return r.dump();
}

void read_helper(UniqueFd out, HostSender sender, uint64_t generation) {
  std::string pending;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(out.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!text::utf8_valid(line)) return;
      if (auto record = now_playing_parse_line(line)) now_playing_publish(std::move(*record), sender, generation);
    }
  }
}

void start_helper(HostSender sender, uint64_t generation) {
  ProcessCommand c;
  c.program = "sh";
  c.args = {"-c", "printf '%s\\n' '" + test_record() + "'; cat >/dev/null"};
  auto child = process_start(c, {ChildStdio::kPipe, ChildStdio::kPipe, ChildStdio::kInherit});
  if (!child) {
    spdlog::debug("now playing: unavailable ({})", log_escape(child.message()));
    return;
  }
  UniqueFd out(child->out().release());
  {
    std::lock_guard lock(g_source_mu);
    g_source = HelperSource{std::move(*child)};
  }
  try {
    // Ends with the helper's output, which the host's stop ends too.
    host_threads().start(
        "quelt-np-helper",
        [out = std::move(out), sender = std::move(sender), generation](const ThreadStop&) mutable {
          read_helper(std::move(out), std::move(sender), generation);
        },
        [] { now_playing_stop(); });
  } catch (const std::system_error& e) {
    spdlog::debug("now playing: unavailable ({})", e.what());
  }
}

}  // namespace

uint64_t now_playing_generation() { return g_generation.load(); }

void now_playing_start(HostSender sender) {
  const uint64_t generation = g_generation.load();
  if (test_mode_enabled()) {
    start_helper(std::move(sender), generation);
    return;
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(g_source_mu);
    g_source = WatcherSource{stop};
  }
  try {
    // Ends at its generation's end, which the host's stop brings too.
    host_threads().start(
        "quelt-np-watch",
        [stop, sender = std::move(sender), generation](const ThreadStop&) mutable {
          now_playing_watch_sessions(stop, std::move(sender), generation);
        },
        [stop] { stop->store(true); });
  } catch (const std::system_error& e) {
    // Counted as running: the next stop clears it, the next start tries again.
    spdlog::debug("now playing: unavailable ({})", e.what());
  }
}

void now_playing_stop() {
  {
    std::lock_guard lock(g_source_mu);
    if (auto* w = std::get_if<WatcherSource>(&g_source)) w->stop->store(true);
    if (auto* h = std::get_if<HelperSource>(&g_source)) h->process.kill_and_wait();
    g_source = std::monostate{};
  }
  g_generation.fetch_add(1);
  std::lock_guard lock(g_current_mu);
  g_current.reset();
}

bool now_playing_running() {
  std::lock_guard lock(g_source_mu);
  return !std::holds_alternative<std::monostate>(g_source);
}

bool now_playing_reap_helper() {
  bool ended = false;
  {
    std::lock_guard lock(g_source_mu);
    auto* h = std::get_if<HelperSource>(&g_source);
    ended = h != nullptr && h->process.exited();
  }
  if (!ended) return false;
  spdlog::debug("now playing: the helper stopped");
  now_playing_stop();
  return true;
}

void now_playing_publish(std::string record, HostSender& sender, uint64_t generation) {
  auto r = Json::parse(record, nullptr, false);
  if (r.is_discarded() || !r.is_object()) return;
  Json m;
  {
    std::lock_guard lock(g_current_mu);
    if (generation != g_generation.load()) return;
    auto id = [](const Json& j) { return j.contains("artworkId") ? j["artworkId"] : Json(); };
    const bool same_art = g_current && id(*g_current) == id(r) && g_current->contains("artwork");
    if (same_art && !r.contains("artwork")) {
      r["artwork"] = (*g_current)["artwork"];
      if (g_current->contains("artworkType")) r["artworkType"] = (*g_current)["artworkType"];
    }
    m = r;
    if (same_art) {
      m.erase("artwork");
      m.erase("artworkType");
    }
    g_current = std::move(r);
  }
  sender.send(
      messages::server::NowPlaying{json::Any::from_compact(m.dump(-1, ' ', false, Json::error_handler_t::replace))});
}

std::optional<json::Any> now_playing_snapshot_json() {
  std::lock_guard lock(g_current_mu);
  if (!g_current) return std::nullopt;
  return json::Any::from_compact(g_current->dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace quelt::media
