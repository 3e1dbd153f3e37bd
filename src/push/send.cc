#include "push/send.h"

#include <spdlog/spdlog.h>

#include <chrono>

#include "base/base64.h"
#include "base/clock.h"
#include "base/text.h"
#include "json/declare.h"
#include "json/nlohmann.h"
#include "push/ece.h"
#include "push/payload.h"
#include "push/post.h"
#include "push/vapid.h"
#include "testmode/switch.h"

namespace quelt::push {

QUELT_JSON_RECORD(PayloadAnswer, QUELT_F(what), QUELT_F(id), QUELT_F(yes), QUELT_F(no));
QUELT_JSON_RECORD(PayloadData, QUELT_F(kind), QUELT_F(answer, omit));
QUELT_JSON_RECORD(PayloadNotification, QUELT_F(title), QUELT_F(body), QUELT_F(navigate), QUELT_F(tag), QUELT_F(silent),
                  QUELT_F(data));
QUELT_JSON_RECORD(Payload, QUELT_F(web_push), QUELT_F(notification), QUELT_F(app_badge));
QUELT_JSON_RECORD(PushRecord, QUELT_F(device), QUELT_F(endpoint), QUELT_F(payload));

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

Payload payload_value(const PushNotification& n, const Subscription& s, const UnreadMap& unread) {
  Payload v;
  PayloadNotification& note = v.notification;
  note.title = n.title;
  note.body = first_chars(n.body, kMaxBodyChars);
  note.navigate = s.url.empty() ? std::string("/") : s.url;
  note.tag = n.tag;
  note.data.kind = kind_name(n.kind);
  if (n.answer) note.data.answer = PayloadAnswer{n.answer->what, n.answer->id, n.answer->yes, n.answer->no};
  v.app_badge = s.unread == 0 ? 1 : s.unread;
  if (auto it = unread.find(s.endpoint); it != unread.end()) v.app_badge = it->second;
  return v;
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
  auto token = vapid_token(**key, s.endpoint, static_cast<int64_t>(unix_time_s()));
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
  std::string out = json::to_json(payload_value(n, s, unread));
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
      out = json::to_json(payload_value(cut, s, unread));
    }
  }
  return out;
}

size_t push_send(const PushNotification& n, const std::vector<Subscription>& to, const UnreadMap& unread) {
  size_t reached = 0;
  for (const auto& s : to) {
    if (test_mode_enabled()) {
      testmode_record("push", json::to_ordered(PushRecord{s.device, s.endpoint, payload_value(n, s, unread)}));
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
