#include "nearby/browse.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "base/text_case.h"
#include "base/thread_owner.h"
#include "nearby/announce.h"
#include "nearby/mdns.h"
#include "state/once_values.h"

namespace quelt::nearby {

namespace {

constexpr size_t kNameLimit = 64;
constexpr size_t kOsLimit = 16;
constexpr size_t kTlsLimit = 253;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool all_of_chars(std::string_view s, std::string_view extra) {
  return std::all_of(s.begin(), s.end(), [&](char c) { return ascii_alnum(c) || extra.find(c) != extra.npos; });
}

bool link_local(const IpAddress& a) {
  if (a.v6) return a.bytes[0] == 0xfe && (a.bytes[1] & 0xc0) == 0x80;
  return a.bytes[0] == 169 && a.bytes[1] == 254;
}

std::string clean_name(std::string_view raw) {
  std::string kept;
  size_t count = 0;
  for (size_t pos = 0; pos < raw.size() && count < kNameLimit;) {
    auto c = text::utf8_next(raw, pos);
    if (!c) break;  // checked as UTF-8 before
    if (*c <= 31 || (*c >= 127 && *c <= 159)) continue;
    text::utf8_append(kept, *c);
    ++count;
  }
  std::string out(text::trim(kept));
  return out.empty() ? "Quelt computer" : out;
}

// The found table: full service name to its record.
struct Found {
  std::mutex mu;
  std::optional<std::map<std::string, NearbyComputer>> table;
};
Found& found() {
  static Found f;
  return f;
}

// Events from the responder's thread, read by the browse loop.
struct Events {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<BrowseEvent> queue;
};

std::optional<std::string> txt_value(const ServiceResolved& s, std::string_view key) {
  for (const auto& [k, v] : s.txt) {
    if (k == key) return v && text::utf8_valid(*v) ? *v : std::string();
  }
  return std::string();
}

void browse_loop(const std::shared_ptr<Events>& events, const ThreadStop& stop) {
  for (;;) {
    BrowseEvent event;
    {
      std::unique_lock lock(events->mu);
      events->ready.wait(lock, [&] { return !events->queue.empty() || stop.stopped(); });
      if (stop.stopped()) return;
      event = std::move(events->queue.front());
      events->queue.pop_front();
    }
    if (auto* removed = std::get_if<ServiceRemoved>(&event)) {
      std::lock_guard lock(found().mu);
      if (found().table) found().table->erase(removed->full_name);
      continue;
    }
    const auto& s = std::get<ServiceResolved>(event);
    AnnouncedService service;
    service.id = *txt_value(s, "id");
    service.name = *txt_value(s, "name");
    service.os = *txt_value(s, "os");
    if (auto tls = *txt_value(s, "tls"); !tls.empty()) service.tls = tls;
    service.port = s.port;
    service.addresses = s.addresses;
    auto record = nearby_record_from_service(service, local_networks());
    std::lock_guard lock(found().mu);
    if (!found().table) found().table.emplace();
    if (record) {
      (*found().table)[s.full_name] = std::move(*record);
    } else {
      found().table->erase(s.full_name);
    }
  }
}

// Whether browsing was tried (once per process) and whether it stopped; the
// loop's owner is never destroyed, so a process that never stops it keeps
// the thread to its end.
struct Browsing {
  std::mutex mu;
  bool tried = false;
  bool stopped = false;
  std::optional<std::string> refusal;
  ThreadOwner* threads = new ThreadOwner;
};
Browsing& browsing() {
  static Browsing b;
  return b;
}

// The loop ends as soon as it is woken; this only bounds a wait gone wrong.
constexpr auto kStopDeadline = std::chrono::seconds(10);

}  // namespace

std::optional<NearbyComputer> nearby_record_from_service(const AnnouncedService& service,
                                                         const std::vector<LocalNetwork>& networks) {
  if (service.tls && (service.tls->size() > kTlsLimit || !all_of_chars(*service.tls, "-."))) return std::nullopt;
  if (service.id.size() < 8 || service.id.size() > 32 || !all_of_chars(service.id, "-_")) return std::nullopt;
  if (service.port == 0) return std::nullopt;
  std::optional<IpAddress> chosen;
  for (const auto& a : service.addresses) {
    if (!a.v6 && addr_on_local_network(a, networks)) {
      chosen = a;
      break;
    }
  }
  if (!chosen) {
    for (const auto& a : service.addresses) {
      if (addr_on_local_network(a, networks) && !link_local(a)) {
        chosen = a;
        break;
      }
    }
  }
  if (!chosen) return std::nullopt;
  NearbyComputer out;
  out.id = service.id;
  out.name = clean_name(service.name);
  for (char c : service.os) {
    if (out.os.size() == kOsLimit) break;
    if (ascii_alnum(c)) out.os += c;
  }
  const std::string port = std::to_string(service.port);
  if (service.tls) {
    out.url = "https://" + *service.tls + ":" + port;
  } else {
    std::string host = "quelt-" + service.id + ".local.";
    while (!host.empty() && host.back() == '.') host.pop_back();
    out.url = "http://" + host + ":" + port;
  }
  out.addr = *chosen;
  return out;
}

std::vector<NearbyComputer> nearby_sorted(std::vector<NearbyComputer> found,
                                          const std::optional<std::string>& self_id) {
  if (self_id) std::erase_if(found, [&](const NearbyComputer& c) { return c.id == *self_id; });
  std::vector<std::pair<std::string, NearbyComputer>> keyed;
  keyed.reserve(found.size());
  for (auto& c : found) keyed.emplace_back(text::lower_full(c.name), std::move(c));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.id < b.second.id;
  });
  std::vector<NearbyComputer> out;
  for (auto& [key, c] : keyed) {
    if (!out.empty() && out.back().id == c.id) continue;
    out.push_back(std::move(c));
  }
  return out;
}

void nearby_start_browsing() {
  Browsing& b = browsing();
  std::lock_guard lock(b.mu);
  if (b.tried) return;
  b.tried = true;
  auto responder = mdns_responder();
  if (!responder) {
    b.refusal = mdns_responder_refusal().value_or("mDNS has ended in this process");
    return;
  }
  auto events = std::make_shared<Events>();
  auto started = responder->browse(kServiceType, [events](BrowseEvent e) {
    {
      std::lock_guard lock(events->mu);
      events->queue.push_back(std::move(e));
    }
    events->ready.notify_one();
  });
  if (!started) {
    spdlog::warn("nearby: {}", started.message());
    b.refusal = started.message();
    return;
  }
  {
    std::lock_guard lock(found().mu);
    found().table.emplace();
  }
  // Fed by the responder until the stop.
  b.threads->start(
      "quelt-nearby", [events](const ThreadStop& stop) { browse_loop(events, stop); },
      [events] {
        std::lock_guard lock(events->mu);
        events->ready.notify_all();
      });
}

std::optional<std::string> nearby_refusal() {
  Browsing& b = browsing();
  std::lock_guard lock(b.mu);
  return b.refusal;
}

void nearby_stop_browsing() {
  {
    Browsing& b = browsing();
    std::lock_guard lock(b.mu);
    b.tried = true;
    if (!b.stopped) {
      b.stopped = true;
      const auto left = b.threads->stop(kStopDeadline);
      if (!left.empty()) spdlog::warn("nearby: the browsing thread didn't end");
    }
  }
  // The responder feeds the loop: it ends after it.
  mdns_responder_end();
  std::lock_guard lock(found().mu);
  found().table.reset();
}

std::vector<NearbyComputer> nearby_list() {
  const auto& self = nearby_id();
  std::vector<NearbyComputer> copy;
  {
    std::lock_guard lock(found().mu);
    if (!found().table) return {};
    for (const auto& [full, c] : *found().table) copy.push_back(c);
  }
  return nearby_sorted(std::move(copy), self);
}

}  // namespace quelt::nearby
