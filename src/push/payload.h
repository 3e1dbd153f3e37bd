// The notification payload every push service hands to the page's service
// worker (the declarative form: "web_push": 8030), one declared record a
// level; the worker reads these keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"

namespace quelt::push {

// The two buttons of a question and what they answer.
struct PayloadAnswer {
  std::string what;  // "connect" or "agent"
  uint64_t id = 0;
  std::string yes;
  std::string no;
};
QUELT_JSON_DECLARE(PayloadAnswer);

struct PayloadData {
  std::string kind;                     // "chat", "ask" or "activity"
  std::optional<PayloadAnswer> answer;  // left out unless a question
};
QUELT_JSON_DECLARE(PayloadData);

struct PayloadNotification {
  std::string title;
  std::string body;
  std::string navigate;
  std::string tag;
  bool silent = false;
  PayloadData data;
};
QUELT_JSON_DECLARE(PayloadNotification);

struct Payload {
  uint32_t web_push = 8030;
  PayloadNotification notification;
  uint32_t app_badge = 1;
};
QUELT_JSON_DECLARE(Payload);

// What test mode records for each push instead of sending it.
struct PushRecord {
  std::string device;
  std::string endpoint;
  Payload payload;
};
QUELT_JSON_DECLARE(PushRecord);

}  // namespace quelt::push
