#include "service/feedback.h"

#include <cstdio>

#include "base/version.h"
#include "json/declare.h"
#include "platform/http_client.h"
#include "platform/sysinfo.h"

namespace quelt {

namespace {

// POST /api/feedback
struct FeedbackBody {
  std::string message;
  std::string source;  // "cli" or "app"
  std::string version;
  std::string os;
};
QUELT_JSON_RECORD(FeedbackBody, QUELT_F(message), QUELT_F(source), QUELT_F(version), QUELT_F(os));

}  // namespace

std::string feedback_body(std::string_view message, std::string_view source) {
  // A message that isn't UTF-8 is sent with replacement characters, not refused.
  return json::to_json(FeedbackBody{std::string(message), std::string(source), kVersion, windows_version()});
}

Result<void> feedback_send(std::string_view message, std::string_view source, std::string_view endpoint) {
  HttpRequest post;
  post.method = "POST";
  post.url = std::string(endpoint);
  post.headers = {{"content-type", "application/json"}};
  post.body = feedback_body(message, source);
  post.timeout = std::chrono::seconds(30);
  auto answer = http_ok(http_client().send(post), endpoint);
  if (!answer) {
    // Why, for the person who typed it; the caller's text stays short.
    std::fprintf(stderr, "%s\n", answer.message().c_str());
    std::fflush(stderr);
    return make_error("couldn't reach " + std::string(endpoint));
  }
  return {};
}

}  // namespace quelt
