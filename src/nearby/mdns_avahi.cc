#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/thread_name.h"
#include "nearby/mdns.h"

namespace quelt::nearby {

namespace {

constexpr auto kEstablishWait = std::chrono::seconds(10);
// A resolution or a browse the daemon gave up on is asked again this much later.
constexpr unsigned kRetryMs = 2000;

std::string full_name_of(const char* name, const char* type, const char* domain) {
  char buf[AVAHI_DOMAIN_NAME_MAX];
  if (avahi_service_name_join(buf, sizeof buf, name, type, domain) < 0) return {};
  return std::string(buf) + ".";
}

bool same_addresses(const std::vector<LocalNetwork>& a, const std::vector<LocalNetwork>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const LocalNetwork& x, const LocalNetwork& y) {
    return x.address.v6 == y.address.v6 && x.address.bytes == y.address.bytes && x.interface == y.interface;
  });
}

std::optional<IpAddress> ip_of(const AvahiAddress& a) {
  IpAddress out;
  if (a.proto == AVAHI_PROTO_INET) {
    std::memcpy(out.bytes.data(), &a.data.ipv4.address, 4);
  } else if (a.proto == AVAHI_PROTO_INET6) {
    out.v6 = true;
    std::memcpy(out.bytes.data(), a.data.ipv6.address, 16);
  } else {
    return std::nullopt;
  }
  return out;
}

// Everything here is touched on the poll thread, or elsewhere only while
// holding the poll's lock.
class AvahiResponder : public MdnsResponder {
 public:
  ~AvahiResponder() override {
    end();
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
  }

  // Joins the poll thread, then frees the client with everything made on
  // it. The poll stays, so that a holder's later call still takes its lock
  // and finds the end.
  void end() {
    if (poll_ == nullptr) return;
    (void)avahi_threaded_poll_stop(poll_);  // not running: nothing to join
    Lock lock(poll_);
    if (client_ != nullptr) avahi_client_free(client_);
    client_ = nullptr;
    for (auto& [full, reg] : registrations_) reg->group = nullptr;
    for (auto& b : browses_) {
      b.browser = nullptr;
      b.services.clear();
    }
    ended_ = true;
  }

  static constexpr std::string_view kNoDaemon = "the avahi daemon isn't running here";

  Result<void> start() {
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) return make_error("can't make the mDNS poll");
    int error = 0;
    // Not failing lets the client follow a daemon that restarts; one that
    // isn't there at the start is still an error.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &AvahiResponder::on_client, this,
                               &error);
    if (client_ == nullptr) {
      return make_error(error == AVAHI_ERR_NO_DAEMON ? std::string(kNoDaemon)
                                                     : std::string("avahi: ") + avahi_strerror(error));
    }
    if (avahi_client_get_state(client_) == AVAHI_CLIENT_CONNECTING) return make_error(std::string(kNoDaemon));
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    timeval now{};
    api->timeout_new(
        api, &now, [](AvahiTimeout*, void*) { set_thread_name("quelt-mdns"); }, nullptr);
    if (avahi_threaded_poll_start(poll_) < 0) return make_error("can't start the mDNS thread");
    return {};
  }

  Result<std::string> announce(const ServiceAnnouncement& service) override {
    const std::string full = full_name_of(service.instance.c_str(), service.type.c_str(), "local");
    if (full.empty()) return make_error("not a valid service name: " + service.instance);
    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : service.txt) txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
    auto reg = std::make_shared<Registration>();
    reg->owner = this;
    reg->addresses = service.addresses;
    {
      Lock lock(poll_);
      if (ended_) {
        avahi_string_list_free(txt);
        return make_error("mDNS has ended in this process");
      }
      drop_locked(full);
      reg->generation = generation_;
      reg->group = avahi_entry_group_new(client_, &AvahiResponder::on_group, reg.get());
      if (reg->group == nullptr) {
        avahi_string_list_free(txt);
        return make_error(avahi_strerror(avahi_client_errno(client_)));
      }
      int rc = avahi_entry_group_add_service_strlst(
          reg->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), service.instance.c_str(),
          service.type.c_str(), nullptr, service.host.c_str(), service.port, txt);
      avahi_string_list_free(txt);
      for (const auto& n : service.addresses) {
        if (rc < 0) break;
        AvahiAddress a{};
        a.proto = n.address.v6 ? AVAHI_PROTO_INET6 : AVAHI_PROTO_INET;
        if (n.address.v6) {
          std::memcpy(a.data.ipv6.address, n.address.bytes.data(), 16);
        } else {
          std::memcpy(&a.data.ipv4.address, n.address.bytes.data(), 4);
        }
        const AvahiIfIndex iface = n.interface != 0 ? AvahiIfIndex(n.interface) : AVAHI_IF_UNSPEC;
        rc = avahi_entry_group_add_address(reg->group, iface, a.proto, AVAHI_PUBLISH_NO_REVERSE, service.host.c_str(),
                                           &a);
      }
      if (rc >= 0) rc = avahi_entry_group_commit(reg->group);
      if (rc < 0) {
        avahi_entry_group_free(reg->group);
        return make_error(avahi_strerror(rc));
      }
      registrations_[full] = reg;
    }
    std::unique_lock wait(reg->mu);
    reg->changed.wait_for(wait, kEstablishWait, [&] {
      return reg->state != AVAHI_ENTRY_GROUP_REGISTERING && reg->state != AVAHI_ENTRY_GROUP_UNCOMMITED;
    });
    const AvahiEntryGroupState state = reg->state;
    wait.unlock();
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) return full;
    withdraw(full);
    if (state == AVAHI_ENTRY_GROUP_COLLISION) return make_error("another computer uses the name " + service.host);
    if (state == AVAHI_ENTRY_GROUP_FAILURE) return make_error("the mDNS daemon refused the service");
    return make_error("the mDNS daemon didn't confirm the service");
  }

  void withdraw(const std::string& full_name) override {
    Lock lock(poll_);
    drop_locked(full_name);
  }

  bool needs_renewal(const std::string& full_name, const std::vector<LocalNetwork>& addresses) override {
    Lock lock(poll_);
    auto it = registrations_.find(full_name);
    if (it == registrations_.end() || it->second->group == nullptr) return true;
    const auto& reg = *it->second;
    if (reg.generation != generation_ || !same_addresses(reg.addresses, addresses)) return true;
    std::lock_guard state(reg.mu);
    return reg.state == AVAHI_ENTRY_GROUP_COLLISION || reg.state == AVAHI_ENTRY_GROUP_FAILURE;
  }

  Result<void> browse(const std::string& type, std::function<void(BrowseEvent)> event) override {
    Lock lock(poll_);
    if (ended_) return make_error("mDNS has ended in this process");
    auto& b = browses_.emplace_back();
    b.owner = this;
    b.type = type;
    b.event = std::move(event);
    if (auto made = browser_start_locked(b); !made) {
      browses_.pop_back();
      return made;
    }
    return {};
  }

 private:
  struct Lock {
    explicit Lock(AvahiThreadedPoll* p) : poll(p) { avahi_threaded_poll_lock(poll); }
    ~Lock() { avahi_threaded_poll_unlock(poll); }
    AvahiThreadedPoll* poll;
  };

  struct Registration {
    AvahiResponder* owner = nullptr;
    AvahiEntryGroup* group = nullptr;
    std::vector<LocalNetwork> addresses;
    uint64_t generation = 0;
    mutable std::mutex mu;
    std::condition_variable changed;
    AvahiEntryGroupState state = AVAHI_ENTRY_GROUP_UNCOMMITED;
  };

  struct Browse;
  // One resolution of a service: one interface and protocol.
  struct Link {
    Browse* browse = nullptr;
    std::string full;
    // What the resolver is asked again with.
    AvahiIfIndex iface = AVAHI_IF_UNSPEC;
    AvahiProtocol proto = AVAHI_PROTO_UNSPEC;
    std::string name, type, domain;
    AvahiServiceResolver* resolver = nullptr;
    bool resolved = false;
    bool retry = false;  // the daemon gave up on it, or it couldn't be asked
    uint16_t port = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> txt;
    std::optional<IpAddress> address;
  };
  struct Browse {
    AvahiResponder* owner = nullptr;
    std::string type;
    std::function<void(BrowseEvent)> event;
    AvahiServiceBrowser* browser = nullptr;
    bool browser_failed = false;
    // Armed while something waits to be asked again (on_retry).
    AvahiTimeout* retry = nullptr;
    // full name -> (interface, protocol) -> its resolution, in arrival order
    std::map<std::string, std::list<std::pair<std::pair<int, int>, std::unique_ptr<Link>>>> services;
  };

  void drop_locked(const std::string& full) {
    auto it = registrations_.find(full);
    if (it == registrations_.end()) return;
    if (it->second->group != nullptr) avahi_entry_group_free(it->second->group);
    registrations_.erase(it);
  }

  Result<void> browser_start_locked(Browse& b) {
    if (b.retry == nullptr) {
      const AvahiPoll* api = avahi_threaded_poll_get(poll_);
      b.retry = api->timeout_new(api, nullptr, &AvahiResponder::on_retry, &b);
    }
    b.browser_failed = false;
    b.browser = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, b.type.c_str(), nullptr,
                                          AvahiLookupFlags(0), &AvahiResponder::on_browse, &b);
    if (b.browser == nullptr) return make_error(avahi_strerror(avahi_client_errno(client_)));
    return {};
  }

  // Asks the daemon again, in a while, for what it gave up on.
  static void arm_retry(Browse& b) {
    if (b.retry == nullptr) return;
    timeval at{};
    avahi_threaded_poll_get(b.owner->poll_)->timeout_update(b.retry, avahi_elapse_time(&at, kRetryMs, 0));
  }

  static bool ask(Link& link) {
    link.resolver = avahi_service_resolver_new(link.browse->owner->client_, link.iface, link.proto, link.name.c_str(),
                                               link.type.c_str(), link.domain.c_str(), AVAHI_PROTO_UNSPEC,
                                               AvahiLookupFlags(0), &AvahiResponder::on_resolve, &link);
    link.retry = link.resolver == nullptr;
    return !link.retry;
  }

  static void on_retry(AvahiTimeout* t, void* b_ptr) {
    auto* b = static_cast<Browse*>(b_ptr);
    AvahiResponder& self = *b->owner;
    avahi_threaded_poll_get(self.poll_)->timeout_update(t, nullptr);
    if (self.ended_ || self.client_ == nullptr) return;
    const AvahiClientState state = avahi_client_get_state(self.client_);
    // A daemon that comes back starts the browse anew.
    if (state == AVAHI_CLIENT_CONNECTING || state == AVAHI_CLIENT_FAILURE) return;
    bool again = false;
    if (b->browser_failed) {
      if (b->browser != nullptr) avahi_service_browser_free(b->browser);
      b->browser = nullptr;
      again = !self.browser_start_locked(*b);
      b->browser_failed = again;
    }
    for (auto& [full, links] : b->services) {
      for (auto& [key, link] : links) {
        if (!link->retry) continue;
        if (link->resolver != nullptr) avahi_service_resolver_free(link->resolver);
        link->resolver = nullptr;
        if (!ask(*link)) again = true;
      }
    }
    if (again) arm_retry(*b);
  }

  // The daemon went away: what it held is gone, and so is everything seen.
  void forget_daemon_locked() {
    for (auto& [full, reg] : registrations_) reg->group = nullptr;
    for (auto& b : browses_) {
      b.browser = nullptr;
      for (auto& [full, links] : b.services) b.event(ServiceRemoved{full});
      b.services.clear();
    }
  }

  static void on_client(AvahiClient* c, AvahiClientState state, void* self_ptr) {
    auto* self = static_cast<AvahiResponder*>(self_ptr);
    if (state == AVAHI_CLIENT_S_RUNNING && self->client_ != nullptr && self->lost_) {
      self->lost_ = false;
      ++self->generation_;
      for (auto& b : self->browses_) (void)self->browser_start_locked(b);
    } else if (state == AVAHI_CLIENT_FAILURE && avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
      self->forget_daemon_locked();
      self->lost_ = true;
      avahi_client_free(c);
      int error = 0;
      self->client_ = avahi_client_new(avahi_threaded_poll_get(self->poll_), AVAHI_CLIENT_NO_FAIL,
                                       &AvahiResponder::on_client, self, &error);
    } else if (state == AVAHI_CLIENT_CONNECTING) {
      self->lost_ = true;
    }
  }

  static void on_group(AvahiEntryGroup*, AvahiEntryGroupState state, void* reg_ptr) {
    auto* reg = static_cast<Registration*>(reg_ptr);
    {
      std::lock_guard lock(reg->mu);
      reg->state = state;
    }
    reg->changed.notify_all();
  }

  static void on_browse(AvahiServiceBrowser*, AvahiIfIndex iface, AvahiProtocol proto, AvahiBrowserEvent event,
                        const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* b_ptr) {
    auto* b = static_cast<Browse*>(b_ptr);
    if (event == AVAHI_BROWSER_FAILURE) {
      spdlog::warn("nearby: the mDNS daemon stopped browsing ({}); asking again",
                   avahi_strerror(avahi_client_errno(b->owner->client_)));
      b->browser_failed = true;
      arm_retry(*b);
      return;
    }
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
    const std::string full = full_name_of(name, type, domain);
    if (full.empty()) return;
    auto& links = b->services[full];
    const std::pair<int, int> key{iface, proto};
    auto it = std::find_if(links.begin(), links.end(), [&](const auto& l) { return l.first == key; });
    if (event == AVAHI_BROWSER_NEW) {
      if (it != links.end()) return;
      auto link = std::make_unique<Link>();
      link->browse = b;
      link->full = full;
      link->iface = iface;
      link->proto = proto;
      link->name = name;
      link->type = type;
      link->domain = domain;
      // One the daemon can't take now is asked again, not forgotten.
      if (!ask(*link)) arm_retry(*b);
      links.emplace_back(key, std::move(link));
      return;
    }
    if (it != links.end()) {
      if (it->second->resolver != nullptr) avahi_service_resolver_free(it->second->resolver);
      links.erase(it);
    }
    report(*b, full);
  }

  static void on_resolve(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                         const char*, const char*, const char*, const AvahiAddress* a, uint16_t port,
                         AvahiStringList* txt, AvahiLookupResultFlags, void* link_ptr) {
    auto* link = static_cast<Link*>(link_ptr);
    if (event != AVAHI_RESOLVER_FOUND || a == nullptr) {
      // The daemon gave up (its wait ran out): asked again in a while, for
      // as long as the service is seen.
      link->resolved = false;
      link->retry = true;
      arm_retry(*link->browse);
      report(*link->browse, link->full);
      return;
    }
    link->resolved = true;
    link->port = port;
    link->address = ip_of(*a);
    link->txt.clear();
    for (AvahiStringList* l = txt; l != nullptr; l = avahi_string_list_get_next(l)) {
      char* key = nullptr;
      char* value = nullptr;
      size_t size = 0;
      if (avahi_string_list_get_pair(l, &key, &value, &size) < 0) continue;
      std::optional<std::string> v;
      if (value != nullptr) v = std::string(value, size);
      link->txt.emplace_back(key, std::move(v));
      avahi_free(key);
      avahi_free(value);
    }
    // The list holds the record last entry first.
    std::reverse(link->txt.begin(), link->txt.end());
    report(*link->browse, link->full);
  }

  // Tells the browser what its resolutions of `full` add up to now.
  static void report(Browse& b, const std::string& full) {
    auto found = b.services.find(full);
    ServiceResolved out;
    out.full_name = full;
    bool any = false;
    if (found != b.services.end()) {
      for (const auto& [key, link] : found->second) {
        if (!link->resolved) continue;
        any = true;
        out.port = link->port;
        out.txt = link->txt;
        if (link->address) out.addresses.push_back(*link->address);
      }
      if (found->second.empty()) b.services.erase(found);
    }
    if (any) {
      b.event(std::move(out));
    } else {
      b.event(ServiceRemoved{full});
    }
  }

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  bool lost_ = false;
  bool ended_ = false;
  uint64_t generation_ = 0;
  std::map<std::string, std::shared_ptr<Registration>> registrations_;
  std::list<Browse> browses_;
};

}  // namespace

namespace {

// The one responder: tried once, held until its end.
struct Held {
  std::mutex mu;
  bool tried = false;
  std::shared_ptr<AvahiResponder> responder;
  std::optional<std::string> refusal;
};
Held& held() {
  static Held h;
  return h;
}

}  // namespace

std::shared_ptr<MdnsResponder> mdns_responder() {
  Held& h = held();
  std::lock_guard lock(h.mu);
  if (!h.tried) {
    h.tried = true;
    auto made = std::make_shared<AvahiResponder>();
    if (auto started = made->start(); !started) {
      spdlog::warn("nearby: mDNS unavailable: {}", started.message());
      h.refusal = started.message();
    } else {
      h.responder = std::move(made);
    }
  }
  return h.responder;
}

std::optional<std::string> mdns_responder_refusal() {
  Held& h = held();
  std::lock_guard lock(h.mu);
  return h.refusal;
}

void mdns_responder_end() {
  std::shared_ptr<AvahiResponder> ending;
  {
    Held& h = held();
    std::lock_guard lock(h.mu);
    h.tried = true;
    ending = std::move(h.responder);
  }
  if (ending) ending->end();
}

}  // namespace quelt::nearby
