#include "oauth/answers.h"

#include "json/declare.h"

namespace quelt::oauth {

QUELT_JSON_RECORD(ServerMetadata, QUELT_F(issuer), QUELT_F(authorization_endpoint), QUELT_F(token_endpoint),
                  QUELT_F(revocation_endpoint), QUELT_F(registration_endpoint), QUELT_F(response_types_supported),
                  QUELT_F(response_modes_supported), QUELT_F(grant_types_supported),
                  QUELT_F(code_challenge_methods_supported), QUELT_F(token_endpoint_auth_methods_supported),
                  QUELT_F(token_endpoint_auth_signing_alg_values_supported),
                  QUELT_F(revocation_endpoint_auth_methods_supported),
                  QUELT_F(revocation_endpoint_auth_signing_alg_values_supported),
                  QUELT_F(client_id_metadata_document_supported),
                  QUELT_F(authorization_response_iss_parameter_supported), QUELT_F(scopes_supported),
                  QUELT_F(authorization_details_types_supported), QUELT_F(service_documentation));

QUELT_JSON_RECORD(ResourceMetadata, QUELT_F(resource), QUELT_F(authorization_servers), QUELT_F(scopes_supported),
                  QUELT_F(bearer_methods_supported), QUELT_F(resource_name), QUELT_F(resource_documentation));

QUELT_JSON_RECORD(RegistrationRequest, QUELT_F(redirect_uris, defaulted),
                  QUELT_F(token_endpoint_auth_method, defaulted), QUELT_F(grant_types, defaulted),
                  QUELT_F(client_name, defaulted), QUELT_F(client_id, defaulted), QUELT_F(jwks_uri, defaulted),
                  QUELT_F(jwks, defaulted), QUELT_F(logo_uri, defaulted));

QUELT_JSON_RECORD(ClientInformation, QUELT_F(client_id), QUELT_F(client_id_issued_at), QUELT_F(client_name),
                  QUELT_F(redirect_uris), QUELT_F(grant_types), QUELT_F(response_types),
                  QUELT_F(token_endpoint_auth_method), QUELT_F(registration_client_uri), QUELT_F(client_secret, omit),
                  QUELT_F(client_secret_expires_at, omit), QUELT_F(registration_access_token), QUELT_F(jwks_uri, omit),
                  QUELT_F(jwks, omit), QUELT_F(logo_uri, omit));

QUELT_JSON_RECORD(AuthorizationDetail, QUELT_F(type), QUELT_F(apps));

QUELT_JSON_RECORD(TokenAnswer, QUELT_F(access_token), QUELT_F(token_type), QUELT_F(expires_in), QUELT_F(scope),
                  QUELT_F(authorization_details, omit), QUELT_F(refresh_token, omit));

QUELT_JSON_RECORD(ErrorAnswer, QUELT_F(error), QUELT_F(error_description));

QUELT_JSON_RECORD(WaitAnswer, QUELT_F(state), QUELT_F(to, omit));

std::vector<std::string> loose_texts(const LooseTexts& texts) {
  std::vector<std::string> out;
  if (!texts) return out;
  for (const auto& t : *texts) {
    if (t) out.push_back(*t);
  }
  return out;
}

}  // namespace quelt::oauth
