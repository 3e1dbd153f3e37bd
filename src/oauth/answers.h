// The fixed JSON shapes of the authorization server: the discovery
// documents, registration requests and the client information answering
// them, token answers and errors. Their keys are what agents' OAuth
// libraries read (RFC 8414, 9728, 7591, 6749): a member renamed here no
// longer compiles against its table in answers.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/types.h"

namespace quelt {
struct IssuedGrant;  // agents/grants.h
}

namespace quelt::oauth {

// GET /.well-known/oauth-authorization-server
struct ServerMetadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string revocation_endpoint;
  std::string registration_endpoint;
  std::vector<std::string> response_types_supported;
  std::vector<std::string> response_modes_supported;
  std::vector<std::string> grant_types_supported;
  std::vector<std::string> code_challenge_methods_supported;
  std::vector<std::string> token_endpoint_auth_methods_supported;
  std::vector<std::string> token_endpoint_auth_signing_alg_values_supported;
  std::vector<std::string> revocation_endpoint_auth_methods_supported;
  std::vector<std::string> revocation_endpoint_auth_signing_alg_values_supported;
  bool client_id_metadata_document_supported = false;
  bool authorization_response_iss_parameter_supported = false;
  std::vector<std::string> scopes_supported;
  std::vector<std::string> authorization_details_types_supported;
  std::string service_documentation;
};
QUELT_JSON_DECLARE(ServerMetadata);

// GET /.well-known/oauth-protected-resource[/mcp]
struct ResourceMetadata {
  std::string resource;
  std::vector<std::string> authorization_servers;
  std::vector<std::string> scopes_supported;
  std::vector<std::string> bearer_methods_supported;
  std::string resource_name;
  std::string resource_documentation;
};
QUELT_JSON_DECLARE(ResourceMetadata);

// Texts of another program's request: a member of another type, or an
// element that isn't text, counts as absent.
using LooseTexts = json::Loose<std::vector<json::Loose<std::string>>>;

// The body of POST /oauth/register and PUT /oauth/register/{id}: only the
// members this server reads; the others are ignored.
struct RegistrationRequest {
  LooseTexts redirect_uris;
  json::Loose<std::string> token_endpoint_auth_method;
  LooseTexts grant_types;
  json::Loose<std::string> client_name;
  json::Loose<std::string> client_id;
  json::Loose<std::string> jwks_uri;
  std::optional<json::Any> jwks;  // kept exactly as received
  json::Loose<std::string> logo_uri;
};
QUELT_JSON_DECLARE(RegistrationRequest);

// The texts of a list, without the elements that weren't text.
std::vector<std::string> loose_texts(const LooseTexts& texts);

// The client information answering registration, its read and its update.
struct ClientInformation {
  std::string client_id;
  uint64_t client_id_issued_at = 0;
  std::string client_name;
  std::vector<std::string> redirect_uris;
  std::vector<std::string> grant_types;
  std::vector<std::string> response_types;
  std::string token_endpoint_auth_method;
  std::string registration_client_uri;
  std::optional<std::string> client_secret;          // left out when none
  std::optional<uint64_t> client_secret_expires_at;  // 0 (never) beside a secret
  std::string registration_access_token;
  std::optional<std::string> jwks_uri;  // left out when none
  std::optional<json::Any> jwks;        // left out when none
  std::optional<std::string> logo_uri;  // left out when none
};
QUELT_JSON_DECLARE(ClientInformation);

struct AuthorizationDetail {
  std::string type;
  std::vector<std::string> apps;
};
QUELT_JSON_DECLARE(AuthorizationDetail);

// POST /oauth/token
struct TokenAnswer {
  std::string access_token;
  std::string token_type = "Bearer";
  uint64_t expires_in = 0;
  std::string scope;                                                      // space-separated
  std::optional<std::vector<AuthorizationDetail>> authorization_details;  // left out when not limited by app
  std::optional<std::string> refresh_token;                               // left out when none
};
QUELT_JSON_DECLARE(TokenAnswer);

// The answer for a grant just issued or refreshed (token.cc).
TokenAnswer token_answer_record(const IssuedGrant& issued);

// Every refusal of the OAuth endpoints (RFC 6749 5.2).
struct ErrorAnswer {
  std::string error;
  std::string error_description;
};
QUELT_JSON_DECLARE(ErrorAnswer);

// GET /oauth/authorize/wait: "waiting", "expired", or "done" with where to go.
struct WaitAnswer {
  std::string state;
  std::optional<std::string> to;  // left out unless done
};
QUELT_JSON_DECLARE(WaitAnswer);

}  // namespace quelt::oauth
