// Client metadata as registration and its update check it, and the client
// information both answer with.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agents/records.h"
#include "oauth/answers.h"
#include "web/router.h"

namespace quelt::oauth {

struct ValidatedMetadata {
  std::vector<std::string> redirect_uris;
  std::string auth_method;
  std::vector<std::string> grant_types;
};

// The checked lists, or the finished 400 answer.
std::variant<ValidatedMetadata, web::Response> client_registration_validate(const RegistrationRequest& meta);

ClientInformation registration_response(const Client& client, const std::string& base,
                                        const std::optional<std::string>& secret,
                                        const std::string& registration_token);

// A name or domain for a log line, its control characters escaped.
std::string log_text(std::string_view text);

}  // namespace quelt::oauth
