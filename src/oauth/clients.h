// Who a client_id names and how the client proves it at the token and
// revocation endpoints.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agents/records.h"
#include "base/result.h"
#include "web/router.h"

namespace quelt::oauth {

struct ResolvedClient {
  std::string id;
  std::string name;
  std::string domain;
  std::vector<std::string> redirect_uris;
  std::string auth_method;
  std::optional<std::string> jwks_uri;
  std::optional<json::Any> jwks;
  std::optional<Client> stored;
};

struct SignIns;  // pending.h

// A registered client of agents.json; the error is the text for the agent.
Result<ResolvedClient> client_lookup(SignIns& sign_ins, const std::string& client_id);

// The client and its proof, or the finished 401 answer. May pause 300 ms.
std::variant<ResolvedClient, web::Response> oauth_client_authenticate(SignIns& sign_ins, const std::string& issuer,
                                                                      const web::Request& request,
                                                                      const std::map<std::string, std::string>& form);

// "Basic <base64(id:secret)>" with both halves form-decoded.
std::optional<std::pair<std::string, std::string>> basic_credentials(std::string_view header_value);

}  // namespace quelt::oauth
