#include "viewer/machine.h"
#include "base/blocking_pool.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "viewer/http_fetch.h"
#include "web/identity.h"

namespace quelt::viewer {

MachineUrl machine_url_parse(std::string_view address) {
  MachineUrl out;
  size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) {
    out.host = std::string(address);
    out.candidates = {"https://" + out.host, "https://" + out.host + ":8080"};
    return out;
  }
  std::string_view rest = address.substr(scheme + 3);
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host = authority;
  size_t last = authority.rfind(':');
  if (last != std::string_view::npos) {
    size_t first = authority.find(':');
    bool bracket = last > 0 && authority[last - 1] == ']';
    if (first == last || bracket) host = authority.substr(0, last);
  }
  if (host.starts_with("[")) host.remove_prefix(1);
  if (host.ends_with("]")) host.remove_suffix(1);
  out.host = std::string(host);
  std::string base(address);
  while (base.ends_with("/")) base.pop_back();
  out.candidates = {base};
  return out;
}

Result<MachineAnswer> machine_config_fetch(const std::vector<std::string>& candidates,
                                           const std::optional<PinnedResolver>& pin, std::chrono::milliseconds limit,
                                           bool lax) {
  Result<MachineAnswer> current = make_error("no address to try");
  for (const auto& candidate : candidates) {
    const std::string url = candidate + "/config.json";
    auto answer = http_get(url, pin, limit, lax);
    if (!answer) {
      // The address once, not again as the file's own URL.
      std::string why = answer.message();
      if (why.starts_with(url + ": ")) why.erase(0, url.size() + 2);
      current = make_error(candidate + ": " + why);
      continue;
    }
    if (answer->status < 200 || answer->status > 299) {
      current = make_error(candidate + ": the server answered " + std::to_string(answer->status));
      continue;
    }
    auto doc = nlohmann::json::parse(answer->body, nullptr, false);
    if (doc.is_discarded()) {
      current = make_error(candidate + ": not JSON");
      continue;
    }
    if (!doc.is_object() || !doc.contains("wtPort")) {
      current = make_error(candidate + " isn't Quelt");
      continue;
    }
    return MachineAnswer{std::move(answer->body), candidate};
  }
  return current;
}

Result<ComputerConfig> machine_identity_verify(const MachineAnswer& answer) {
  auto read = web::host_identity_read(answer.body);
  if (!read) return read.error();
  ComputerConfig c;
  c.base = answer.base;
  c.wt_host = read->wt_host;
  c.wt_port = read->wt_port;
  if (read->cert_hash) {
    c.pinned = true;
    c.cert_hash = *read->cert_hash;
  }
  if (read->identity) {
    const auto& r = *read->identity;
    c.identity = ComputerIdentity{r.id, r.name, r.os, r.key, r.tls, r.host};
  }
  return c;
}

Result<std::vector<IpAddress>> resolve_host(const std::string& host) {
  if (auto pinned = resolve_overrides_env(); pinned && pinned->name == host) return std::vector<IpAddress>{pinned->ip};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list); rc != 0) return make_error(::gai_strerror(rc));
  std::vector<IpAddress> found;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    char buf[NI_MAXHOST];
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    std::string text = buf;
    if (auto pct = text.find('%'); pct != std::string::npos) text.resize(pct);  // zone of a link-local address
    if (auto ip = ip_parse(text)) found.push_back(*ip);
  }
  ::freeaddrinfo(list);
  return found;
}

namespace {

// The look-up threads busy now, across calls: a resolver that hangs keeps at
// most kLookupThreads of them, never one more per call. Never destroyed, as
// a detached thread may end after the program's statics.
struct LookupSlots {
  std::mutex mutex;
  std::condition_variable freed;
  int busy = 0;
};
LookupSlots& lookup_slots() {
  static auto* slots = new LookupSlots;
  return *slots;
}

struct LookupAnswer {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<std::vector<IpAddress>> list;
};

bool address_before(const IpAddress& a, const IpAddress& b) {
  if (a.v6 != b.v6) return !a.v6;
  return a.bytes < b.bytes;
}

}  // namespace

std::vector<IpAddress> machine_probe_thread(const std::string& host, const HostResolver& resolve) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1'500);
  LookupSlots& slots = lookup_slots();
  {
    std::unique_lock lock(slots.mutex);
    if (!slots.freed.wait_until(lock, deadline, [&] { return slots.busy < kLookupThreads; })) return {};
    ++slots.busy;
  }
  auto answer = std::make_shared<LookupAnswer>();
  auto release = [&slots] {
    {
      std::lock_guard lock(slots.mutex);
      --slots.busy;
    }
    slots.freed.notify_one();
  };
  try {
    // Detached: the system's resolver can't be interrupted, so nothing could
    // end its wait; the slots above bound how many such threads there are.
    std::thread([host, resolve, answer, release] {
      auto found = resolve(host);
      std::vector<IpAddress> list = found ? std::move(*found) : std::vector<IpAddress>{};
      std::stable_sort(list.begin(), list.end(), address_before);
      {
        std::lock_guard lock(answer->mutex);
        answer->list = std::move(list);
      }
      answer->ready.notify_all();
      release();
    }).detach();
  } catch (const std::system_error&) {
    release();
    return {};
  }
  std::unique_lock lock(answer->mutex);
  if (!answer->ready.wait_until(lock, deadline, [&] { return answer->list.has_value(); })) return {};
  return std::move(*answer->list);
}

std::optional<PinnedResolver> resolve_overrides_env() {
  const char* value = std::getenv("QUELT_VIEWER_RESOLVE");
  if (value == nullptr || !text::utf8_valid(value)) return std::nullopt;
  std::string_view v = value;
  size_t eq = v.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto ip = ip_parse(v.substr(eq + 1));
  if (!ip) return std::nullopt;
  return PinnedResolver{std::string(v.substr(0, eq)), *ip};
}

}  // namespace quelt::viewer
