// The OAuth answers keep the bytes agents' libraries read: key names, the
// order, which keys are left out, numbers as numbers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agents/grants.h"
#include "json/record.h"
#include "oauth/answers.h"
#include "oauth/handlers.h"
#include "oauth/http.h"
#include "oauth/register.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"
#include "web/identity.h"

namespace quelt::oauth {
namespace {

web::Request from_loopback(const char* path) {
  web::Request request;
  request.method = "GET";
  request.path = request.target = path;
  request.headers.push_back({"Host", "127.0.0.1:8080"});
  return request;
}

TEST(OauthAnswers, AuthorizationServerMetadata) {
  const quelt::testing::ScopedTestMode test_mode;
  const web::Response r = metadata_handler(from_loopback("/.well-known/oauth-authorization-server"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(
      r.body,
      R"({"issuer":"http://127.0.0.1:8080","authorization_endpoint":"http://127.0.0.1:8080/oauth/authorize",)"
      R"("token_endpoint":"http://127.0.0.1:8080/oauth/token","revocation_endpoint":"http://127.0.0.1:8080/oauth/revoke",)"
      R"("registration_endpoint":"http://127.0.0.1:8080/oauth/register","response_types_supported":["code"],)"
      R"("response_modes_supported":["query"],)"
      R"("grant_types_supported":["authorization_code","refresh_token","client_credentials"],)"
      R"("code_challenge_methods_supported":["S256"],)"
      R"("token_endpoint_auth_methods_supported":["none","client_secret_basic","client_secret_post","private_key_jwt"],)"
      R"("token_endpoint_auth_signing_alg_values_supported":["ES256","RS256"],)"
      R"("revocation_endpoint_auth_methods_supported":["none","client_secret_basic","client_secret_post","private_key_jwt"],)"
      R"("revocation_endpoint_auth_signing_alg_values_supported":["ES256","RS256"],)"
      R"("client_id_metadata_document_supported":true,"authorization_response_iss_parameter_supported":true,)"
      R"("scopes_supported":["computer:view","computer:use"],"authorization_details_types_supported":["quelt_computer"],)"
      R"("service_documentation":"https://quelt.example.net/docs#agents-from-anywhere"})");
}

TEST(OauthAnswers, ProtectedResourceMetadata) {
  const quelt::testing::ScopedTestMode test_mode;
  const web::Response r = protected_resource_handler(from_loopback("/.well-known/oauth-protected-resource/mcp"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"resource":"http://127.0.0.1:8080/mcp","authorization_servers":["http://127.0.0.1:8080"],)"
                    R"("scopes_supported":["computer:view","computer:use"],"bearer_methods_supported":["header"],)"
                    R"("resource_name":)" +
                        nlohmann::json("Quelt on " + web::computer_display_name()).dump() +
                        R"(,"resource_documentation":"https://quelt.example.net/docs#agents-from-anywhere"})");
}

TEST(OauthAnswers, ClientInformation) {
  Client c;
  c.id = "qtc_abc";
  c.name = "Helper \"1\"";
  c.redirect_uris = {"http://127.0.0.1:7777/cb"};
  c.grant_types = {"authorization_code", "refresh_token"};
  c.auth_method = "client_secret_basic";
  c.created = 1700000000;
  const struct {
    const char* what;
    Client client;
    std::optional<std::string> secret;
    std::string body;
  } cases[] = {
      {"with a secret", c, "qts_s",
       R"({"client_id":"qtc_abc","client_id_issued_at":1700000000,"client_name":"Helper \"1\"",)"
       R"("redirect_uris":["http://127.0.0.1:7777/cb"],"grant_types":["authorization_code","refresh_token"],)"
       R"("response_types":["code"],"token_endpoint_auth_method":"client_secret_basic",)"
       R"("registration_client_uri":"https://box/oauth/register/qtc_abc","client_secret":"qts_s",)"
       R"("client_secret_expires_at":0,"registration_access_token":"qtreg_t"})"},
      {"keys and a logo, no redirect URIs",
       [&] {
         Client k = c;
         k.redirect_uris.clear();
         k.auth_method = "private_key_jwt";
         k.jwks_uri = "https://keys.example/jwks";
         k.jwks = *json::Any::from_text(R"({"keys":[{"kty":"EC","crv":"P-256"}]})");
         k.logo_uri = "https://logo.example/a.png";
         return k;
       }(),
       std::nullopt,
       R"({"client_id":"qtc_abc","client_id_issued_at":1700000000,"client_name":"Helper \"1\"",)"
       R"("redirect_uris":[],"grant_types":["authorization_code","refresh_token"],)"
       R"("response_types":["code"],"token_endpoint_auth_method":"private_key_jwt",)"
       R"("registration_client_uri":"https://box/oauth/register/qtc_abc","registration_access_token":"qtreg_t",)"
       R"("jwks_uri":"https://keys.example/jwks","jwks":{"keys":[{"kty":"EC","crv":"P-256"}]},)"
       R"("logo_uri":"https://logo.example/a.png"})"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(json::to_json(registration_response(k.client, "https://box", k.secret, "qtreg_t")), k.body) << k.what;
  }
}

TEST(OauthAnswers, Errors) {
  const web::Response r = oauth_error(400, "invalid_client_metadata", "bad \"name\" \xFF\n");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body,
            "{\"error\":\"invalid_client_metadata\",\"error_description\":\"bad \\\"name\\\" \xEF\xBF\xBD\\n\"}");
  EXPECT_EQ(r.header("content-type"), "application/json");
}

TEST(OauthAnswers, Tokens) {
  IssuedGrant issued;
  issued.access_token = "qta_1";
  issued.grant.scopes = {"computer:view", "computer:use"};
  EXPECT_EQ(json::to_json(token_answer_record(issued)),
            R"({"access_token":"qta_1","token_type":"Bearer","expires_in":600,"scope":"computer:view computer:use"})");
  issued.grant.apps = std::vector<std::string>{"firefox", "gedit"};
  issued.refresh_token = "qtr_2";
  EXPECT_EQ(
      json::to_json(token_answer_record(issued)),
      R"({"access_token":"qta_1","token_type":"Bearer","expires_in":600,"scope":"computer:view computer:use",)"
      R"("authorization_details":[{"type":"quelt_computer","apps":["firefox","gedit"]}],"refresh_token":"qtr_2"})");
  EXPECT_EQ(json::to_json(WaitAnswer{"waiting", std::nullopt}), R"({"state":"waiting"})");
  EXPECT_EQ(json::to_json(WaitAnswer{"done", "https://a/cb?code=x"}), R"({"state":"done","to":"https://a/cb?code=x"})");
}

// Members of another type, and list elements that aren't text, count as
// absent, as before the request had a record.
TEST(OauthAnswers, RegistrationRequests) {
  auto read = json::from_json<RegistrationRequest>(
      R"({"redirect_uris":["https://a/cb",7,"https://b/cb"],"token_endpoint_auth_method":3,)"
      R"("client_name":"Helper","jwks":{"keys":[]},"grant_types":"client_credentials","extra":{"x":1}})");
  ASSERT_TRUE(read) << read.message();
  EXPECT_EQ(loose_texts(read->redirect_uris), (std::vector<std::string>{"https://a/cb", "https://b/cb"}));
  EXPECT_FALSE(read->token_endpoint_auth_method.has_value());
  EXPECT_FALSE(read->grant_types.has_value());
  EXPECT_EQ(read->client_name, "Helper");
  ASSERT_TRUE(read->jwks.has_value());
  EXPECT_EQ(read->jwks->text(), R"({"keys":[]})");
  auto v = client_registration_validate(*read);
  ASSERT_TRUE(std::holds_alternative<ValidatedMetadata>(v));
  EXPECT_EQ(std::get<ValidatedMetadata>(v).auth_method, "client_secret_basic");
  EXPECT_EQ(std::get<ValidatedMetadata>(v).grant_types,
            (std::vector<std::string>{"authorization_code", "refresh_token"}));

  const struct {
    const char* body;
    const char* error;
  } refused[] = {
      {R"({"redirect_uris":["https://a/cb"],"token_endpoint_auth_method":"private_key_jwt"})",
       "private_key_jwt needs jwks_uri or jwks"},
      {R"({"redirect_uris":["https://a/cb"],"jwks":{"keys":{}}})", "jwks must be a small key set"},
      {R"({"redirect_uris":["https://a/cb"],"jwks":[]})", "jwks must be a small key set"},
      {R"({"redirect_uris":["https://a/cb"],"jwks_uri":"http://a/keys"})", "jwks_uri must be an https URL"},
      {R"({"grant_types":["authorization_code"]})", "redirect_uris are required"},
  };
  for (const auto& c : refused) {
    auto meta = json::from_json<RegistrationRequest>(c.body);
    ASSERT_TRUE(meta) << c.body;
    auto r = client_registration_validate(*meta);
    auto* refusal = std::get_if<web::Response>(&r);
    ASSERT_NE(refusal, nullptr) << c.body;
    EXPECT_EQ(nlohmann::json::parse(refusal->body).value("error_description", ""), c.error) << c.body;
  }
}

}  // namespace
}  // namespace quelt::oauth
