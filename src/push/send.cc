#include "push/send.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/text.h"
#include "push/ece.h"
#include "push/post.h"
#include "push/vapid.h"
#include "testmode/switch.h"

namespace quelt::push {
namespace {

constexpr auto kSendLimit = std::chrono::seconds(15);

std::string_view kind_name(PushKind k) {
  switch (k) {
    case PushKind::chat: return "chat";
    case PushKind::asks: return "ask";
    case PushKind::activity: return "activity";
  }
  return "activity";
}

std::string first_chars(std::string_view s, size_t max) {
  size_t pos = 0;
  for (size_t n = 0; n < max && pos < s.size(); ++n) {
    if (!text::utf8_next(s, pos)) ++pos;
  }
  return std::string(s.substr(0, pos));
}

nlohmann::ordered_json payload_value(const PushNotification& n, const Subscription& s, const UnreadMap& unread) {
  nlohmann::ordered_json data;
  data["kind"] = kind_name(n.kind);
  if (n.answer) {
    nlohmann::ordered_json a;
    a["what"] = n.answer->what;
    a["id"] = n.answer->id;
    a["yes"] = n.answer->yes;
    a["no"] = n.answer->no;
    data["answer"] = std::move(a);
  }
  nlohmann::ordered_json note;
  note["title"] = n.title;
  note["body"] = first_chars(n.body, kMaxBodyChars);
  note["navigate"] = s.url.empty() ? std::string("/") : s.url;
  note["tag"] = n.tag;
  note["silent"] = false;
  note["data"] = std::move(data);
  uint32_t badge = s.unread == 0 ? 1 : s.unread;
  if (auto it = unread.find(s.endpoint); it != unread.end()) badge = it->second;
  nlohmann::ordered_json v;
  v["web_push"] = 8030;
  v["notification"] = std::move(note);
  v["app_badge"] = badge;
  return v;
}

int64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : s.count();
}

Result<std::string> decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  auto bytes = base64::decode_url(text);
  if (!bytes) return make_error("not base64url");
  return *bytes;
}

// One subscription's turn: the status of the answer, or why none came.
Result<int> send_one(const Subscription& s, const std::string& payload) {
  if (auto host = push_endpoint_host(s.endpoint); !host) return host.error();
  auto p256dh = decode(s.p256dh);
  if (!p256dh) return p256dh.error();
  auto auth = decode(s.auth);
  if (!auth) return auth.error();
  auto body = ece_encrypt(payload, *p256dh, *auth);
  if (!body) return body.error();
  auto key = push_vapid_key();
  if (!key) return key.error();
  auto token = vapid_token(**key, s.endpoint, unix_now());
  if (!token) return token.error();
  PostRequest request{s.endpoint,
                      {{"Authorization", "vapid t=" + *token + ", k=" + base64::encode_url((*key)->point())},
                       {"Content-Encoding", "aes128gcm"},
                       {"Content-Type", "application/octet-stream"},
                       {"TTL", std::to_string(kPushTtlSeconds)},
                       {"Urgency", "high"}},
                      std::move(body).value()};
  return push_post(request, kSendLimit);
}

}  // namespace

std::string push_payload(const PushNotification& n, const Subscription& s, const UnreadMap& unread) {
  std::string out = payload_value(n, s, unread).dump();
  if (out.size() <= kMaxPayloadBytes) return out;
  // One record must hold it all, so long titles and tags give way.
  PushNotification cut = n;
  for (std::string* field : {&cut.title, &cut.tag}) {
    while (out.size() > kMaxPayloadBytes && !field->empty()) {
      size_t chars = 0;
      for (size_t pos = 0; pos < field->size(); ++chars) {
        if (!text::utf8_next(*field, pos)) ++pos;
      }
      const size_t over = out.size() - kMaxPayloadBytes;
      *field = first_chars(*field, chars > over ? chars - over : 0);
      out = payload_value(cut, s, unread).dump();
    }
  }
  return out;
}

size_t push_send(const PushNotification& n, const std::vector<Subscription>& to, const UnreadMap& unread) {
  size_t reached = 0;
  for (const auto& s : to) {
    if (test_mode_enabled()) {
      nlohmann::ordered_json record;
      record["device"] = s.device;
      record["endpoint"] = s.endpoint;
      record["payload"] = payload_value(n, s, unread);
      testmode_record("push", std::move(record));
      ++reached;
      continue;
    }
    auto status = send_one(s, push_payload(n, s, unread));
    if (!status) {
      spdlog::warn("push to {}: {}", s.device, status.message());
    } else if (*status >= 200 && *status <= 299) {
      ++reached;
    } else if (*status == 404 || *status == 410) {
      spdlog::info("push: {} unsubscribed; forgetting it", s.device);
      (void)push_unsubscribe(s.endpoint);
    } else {
      spdlog::warn("push to {}: HTTP {}", s.device, *status);
    }
  }
  return reached;
}

}  // namespace quelt::push
