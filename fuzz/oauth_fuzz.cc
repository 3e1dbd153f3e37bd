// Feeds arbitrary bytes to the readers of what an agent sends the OAuth
// server: registration requests and client metadata documents. Whatever is
// taken keeps only redirect URIs of printable ASCII the rules allow, and a
// registration's answer writes its URIs back as sent; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "agents/records.h"
#include "json/record.h"
#include "oauth/documents.h"
#include "oauth/http.h"
#include "oauth/register.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_uris(const std::vector<std::string>& uris) {
  for (const auto& uri : uris) {
    check(quelt::oauth::redirect_uri_allowed(uri));
    for (unsigned char c : uri) check(c > 0x20 && c < 0x7F);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quelt;
  using namespace quelt::oauth;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)document_url_ok(text);
  (void)url_scheme_host(text);
  if (redirect_uri_allowed(text)) {
    for (unsigned char c : text) check(c > 0x20 && c < 0x7F);
  }
  (void)loopback_redirect_key(text);
  (void)client_name_clean(text);

  if (auto meta = json::from_json_body<RegistrationRequest>(text)) {
    auto validated = client_registration_validate(*meta);
    if (auto* v = std::get_if<ValidatedMetadata>(&validated)) {
      check_uris(v->redirect_uris);
      check(v->redirect_uris.size() <= 10);
      // As agents.json keeps it, and as the answer sends it back.
      Client client;
      client.id = "qtc_1";
      client.redirect_uris = v->redirect_uris;
      client.auth_method = v->auth_method;
      client.grant_types = v->grant_types;
      auto stored = json::from_json<Client>(json::to_json(client));
      check(stored.ok() && *stored == client);
      auto answer = nlohmann::ordered_json::parse(
          json::to_json(registration_response(client, "https://host.example", std::nullopt, "rt")), nullptr, false);
      check(answer["redirect_uris"].get<std::vector<std::string>>() == v->redirect_uris);
      check(answer["grant_types"].get<std::vector<std::string>>() == v->grant_types);
    } else {
      check(std::get<web::Response>(validated).status == 400);
    }
  }

  if (auto doc = json::Any::from_text(text)) {
    for (const char* id : {"https://a.example/c.json", "https://agent.example/client"}) {
      if (auto client = client_document_check(id, *doc)) {
        check(client->id == id);
        check(!client->redirect_uris.empty());
        check_uris(client->redirect_uris);
        check(client->auth_method == "none" || client->auth_method == "private_key_jwt");
      }
    }
  }
  return 0;
}
