// Feedback to the service, as `quelt feedback` and the app send it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt {

inline constexpr std::string_view kFeedbackEndpoint = "https://quelt.example.net/api/feedback";

// {"message","source","version","os"}, compact; the message as given.
std::string feedback_body(std::string_view message, std::string_view source);

// Posts the body through the program's HTTP client; why it failed goes to
// standard error, the error itself stays short.
Result<void> feedback_send(std::string_view message, std::string_view source,
                           std::string_view endpoint = kFeedbackEndpoint);

}  // namespace quelt
