#include "push/store.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/store_file.h"
#include "base/text.h"
#include "json/declare.h"
#include "json/nlohmann.h"
#include "paths/paths.h"
#include "secrets/digest.h"
#include "secrets/random.h"

namespace quelt::push {

namespace fs = std::filesystem;

QUELT_JSON_RECORD(Subscription, QUELT_F(id), QUELT_F(endpoint), QUELT_F(p256dh), QUELT_F(auth), QUELT_F(key),
                  QUELT_F(device), QUELT_F(url), QUELT_F(owner), QUELT_F(kinds), QUELT_F(created),
                  QUELT_F(unread, defaulted), QUELT_F(credential, defaulted | omit));
QUELT_JSON_RECORD(PushStore, QUELT_F(subscriptions, defaulted));

namespace {

// The browsers' push services; a subdomain of one is accepted too.
constexpr std::array<std::string_view, 6> kServices{
    "fcm.googleapis.com",         // Firebase Cloud Messaging
    "android.googleapis.com",     // the older Android endpoint
    "web.push.apple.com",         // Apple
    "push.services.mozilla.com",  // Mozilla
    "notify.windows.com",         // Windows push notification service
    "push.chromium.org",          // Chromium
};

std::filesystem::path store_path() { return config_dir() / "push.json"; }

std::string random_b64(size_t n) {
  std::string raw(n, '\0');
  if (!fill_random({reinterpret_cast<unsigned char*>(raw.data()), raw.size()})) {
    spdlog::critical("random");
    std::abort();
  }
  return base64::encode_url(raw);
}

Result<std::string> decode_key(std::string_view text, std::string_view context) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  auto bytes = base64::decode_url(text);
  if (!bytes) return make_error(std::string(context) + ": not base64url");
  return *bytes;
}

std::string first_chars(std::string_view s, size_t max) {
  size_t pos = 0;
  for (size_t n = 0; n < max && pos < s.size(); ++n) {
    if (!text::utf8_next(s, pos)) ++pos;
  }
  return std::string(s.substr(0, pos));
}

bool url_accepted(std::string_view url) {
  if (url.starts_with("https://")) return true;
  for (std::string_view local : {"http://localhost", "http://127.0.0.1"}) {
    if (url.size() > local.size() && url.starts_with(local)) {
      const char next = url[local.size()];
      if (next == '/' || next == ':') return true;
    }
  }
  return false;
}

// Whether the record was subscribed under this credential; none matches none.
bool same_credential(const Subscription& s, const std::optional<PushCredential>& credential) {
  if (!s.credential) return !credential;
  return credential && credential_from_json(*s.credential) == *credential;
}

}  // namespace

json::Any credential_to_json(const PushCredential& c) {
  nlohmann::ordered_json v;
  switch (c.form) {
    case PushCredential::Form::token: v["token"] = c.text; break;
    case PushCredential::Form::tailnet: v = "tailnet"; break;
    case PushCredential::Form::tailnet_guest: v["tailnet_guest"] = c.text; break;
    case PushCredential::Form::pass: v["pass"] = c.text; break;
  }
  return json::from_ordered(v);
}

std::optional<PushCredential> credential_from_json(const json::Any& value) {
  const auto v = json::to_ordered(value);
  if (v.is_string()) {
    if (v.get<std::string>() == "tailnet") return PushCredential{PushCredential::Form::tailnet, ""};
    return std::nullopt;
  }
  if (!v.is_object() || v.size() != 1 || !v.begin().value().is_string()) return std::nullopt;
  static constexpr std::array<std::pair<std::string_view, PushCredential::Form>, 3> kForms{{
      {"token", PushCredential::Form::token},
      {"tailnet_guest", PushCredential::Form::tailnet_guest},
      {"pass", PushCredential::Form::pass},
  }};
  for (const auto& [name, form] : kForms) {
    if (v.begin().key() == name) return PushCredential{form, v.begin().value().get<std::string>()};
  }
  return std::nullopt;
}

Result<LockFile> push_lock() { return LockFile::acquire(lock_path_for(store_path())); }

StoredPush push_store_read_stored() {
  StoredPush out;
  out.file = store_file_read(store_path(), [&](std::string_view text) -> Result<void> {
    auto store = json::from_json_object<PushStore>(text);
    if (!store) return store.error();
    out.store = std::move(*store);
    return {};
  });
  if (out.file.state != StoreFile::State::kValid) out.store = {};
  // A way in of a kind this version doesn't know costs that device alone.
  std::erase_if(out.store.subscriptions, [](const Subscription& s) {
    if (!s.credential || credential_from_json(*s.credential)) return false;
    spdlog::warn("push: skipping the subscription of {} ({}): its way in isn't one this version knows",
                 log_escape(s.device), log_escape(s.id));
    return true;
  });
  return out;
}

PushStore push_store_load() { return push_store_read_stored().store; }

Result<void> push_store_save(const PushStore& store) {
  // Whoever loaded the store to change it loaded nothing from a damaged
  // file: that file is kept aside, not written over.
  const fs::path path = store_path();
  const StoreFile found = store_file_read(path, [](std::string_view text) -> Result<void> {
    auto parsed = json::from_json_object<PushStore>(text);
    if (!parsed) return parsed.error();
    return {};
  });
  if (auto way = store_file_make_way(path, "push", found); !way) return way;
  return write_file_replace(path, json::to_json_pretty(store));
}

Result<std::string> push_endpoint_host(std::string_view endpoint) {
  if (!endpoint.starts_with("https://")) return make_error("push endpoint must be https");
  const std::string_view rest = endpoint.substr(8);
  const std::string_view host = rest.substr(0, rest.find('/'));
  // A URL reader would end the host at any of these, so a name that only
  // looks like a service's must not pass.
  const bool plain = host.find_first_of("@:?#\\") == std::string_view::npos;
  for (std::string_view service : kServices) {
    if (!plain) break;
    if (host == service ||
        (host.size() > service.size() && host.ends_with(service) && host[host.size() - service.size() - 1] == '.'))
      return std::string(host);
  }
  return make_error("unknown push service " + std::string(host));
}

Result<std::string> push_subscribe(const messages::NewSubscription& request, std::string_view device, bool owner,
                                   const std::optional<PushCredential>& credential) {
  if (auto host = push_endpoint_host(request.endpoint); !host) return host.error();
  auto p256dh = decode_key(request.p256dh, "p256dh");
  if (!p256dh) return p256dh.error();
  auto auth = decode_key(request.auth, "auth");
  if (!auth) return auth.error();
  if (p256dh->size() != 65 || auth->size() != 16) return make_error("not a push subscription");

  Subscription record{
      .endpoint = request.endpoint,
      .p256dh = request.p256dh,
      .auth = request.auth,
      .device = first_chars(device, kMaxDeviceChars),
      .url = url_accepted(request.url) ? request.url : "",
      .owner = owner,
      .kinds = request.kinds,
      .created = static_cast<int64_t>(unix_time_s()),
  };
  if (credential) record.credential = credential_to_json(*credential);

  auto hold = push_lock();
  if (!hold) return hold.error();
  PushStore store = push_store_load();
  auto& list = store.subscriptions;
  auto same = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.endpoint == request.endpoint; });
  if (same != list.end()) {
    // Renewing hands back the stored key, which answers the device's
    // notifications: only for the sign-in that subscribed it.
    if (!same_credential(*same, credential)) return make_error("this browser gets notifications for another sign-in");
    record.id = same->id;
    record.key = same->key;
    record.unread = same->unread;
    list.erase(same);
  } else {
    const auto held =
        std::count_if(list.begin(), list.end(), [&](const auto& s) { return same_credential(s, credential); });
    if (!owner && static_cast<size_t>(held) >= kMaxGuestSubscriptions)
      return make_error("a guest gets notifications on " + std::to_string(kMaxGuestSubscriptions) + " devices at most");
    // Full: nobody's device is pushed out, least of all the owner's.
    if (list.size() >= kMaxSubscriptions)
      return make_error("notifications are on for " + std::to_string(kMaxSubscriptions) +
                        " devices already; turn one off first");
    record.key = random_b64(24);
    record.id = random_b64(6);
  }
  std::string key = record.key;
  list.push_back(std::move(record));
  if (auto saved = push_store_save(store); !saved) return saved.error();
  return key;
}

namespace {

template <class Match>
Result<bool> remove_where(Match match) {
  auto hold = push_lock();
  if (!hold) return hold.error();
  PushStore store = push_store_load();
  const size_t before = store.subscriptions.size();
  std::erase_if(store.subscriptions, match);
  if (store.subscriptions.size() == before) return false;  // nothing to write
  if (auto saved = push_store_save(store); !saved) return saved.error();
  return store.subscriptions.size() != before;
}

}  // namespace

Result<bool> push_unsubscribe(std::string_view text) {
  return remove_where([&](const Subscription& s) {
    return s.endpoint == text || s.id == text || (!s.key.empty() && constant_time_equal(s.key, text));
  });
}

Result<bool> push_unsubscribe_endpoint(std::string_view endpoint, const std::optional<PushCredential>& credential) {
  return remove_where([&](const Subscription& s) { return s.endpoint == endpoint && same_credential(s, credential); });
}

void push_mark_seen(std::string_view endpoint, const std::optional<PushCredential>& credential) {
  auto hold = push_lock();
  if (!hold) return;
  PushStore store = push_store_load();
  for (auto& s : store.subscriptions) {
    if (s.endpoint == endpoint && same_credential(s, credential)) s.unread = 0;
  }
  (void)push_store_save(store);
}

}  // namespace quelt::push
