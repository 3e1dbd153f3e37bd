#include "signin/ldap_client.h"

#include <ldap.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/log.h"
#include "base/text.h"
#include "signin/ldap_text.h"
#include "testmode/switch.h"

namespace quelt::signin {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kConnectLimit{8};

struct Unbind {
  void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
using Connection = std::unique_ptr<LDAP, Unbind>;

struct FreeMessage {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using Message = std::unique_ptr<LDAPMessage, FreeMessage>;

timeval timeval_of(std::chrono::microseconds d) {
  d = std::max(d, std::chrono::microseconds(1000));
  return timeval{static_cast<time_t>(d.count() / 1'000'000), static_cast<suseconds_t>(d.count() % 1'000'000)};
}

// What is left before the deadline, as the limit of the next operation.
void limit_next(LDAP* ld, Clock::time_point deadline) {
  const timeval left = timeval_of(std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()));
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &left);
}

// "<step>: <the library's text>", with the directory's own message when it
// sent one.
Error step_error(std::string_view step, LDAP* ld, int rc) {
  // The operation ran into the sign-in's own limit, whichever step it was.
  if (rc == LDAP_TIMEOUT) return make_error(std::string(kTimedOut));
  std::string message = std::string(step) + ": " + ldap_err2string(rc);
  if (rc > 0) message += " (" + std::to_string(rc) + ")";
  char* diagnostic = nullptr;
  if (ld != nullptr && ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS &&
      diagnostic != nullptr) {
    if (*diagnostic != '\0') message += ": " + std::string(diagnostic);
    ldap_memfree(diagnostic);
  }
  return make_error(std::move(message));
}

// Certificates are always checked, whatever ldap.conf or the environment
// say. Set on the library's shared TLS context before its first use, so the
// trusted roots it reads (LDAPTLS_CACERT included) stay in force.
void tls_demand_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    const int demand = LDAP_OPT_X_TLS_HARD;
    ldap_set_option(nullptr, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  });
}

Result<Connection> connect(const web::LdapConfig& config, Clock::time_point deadline) {
  tls_demand_once();
  LDAP* raw = nullptr;
  int rc = ldap_initialize(&raw, config.url.c_str());
  if (rc != LDAP_SUCCESS) return step_error("connect to the directory", nullptr, rc);
  Connection ld(raw);
  const int version = LDAP_VERSION3;
  ldap_set_option(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld.get(), LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  const timeval connect_limit = timeval_of(std::min<std::chrono::microseconds>(kConnectLimit, left));
  ldap_set_option(ld.get(), LDAP_OPT_NETWORK_TIMEOUT, &connect_limit);
  limit_next(ld.get(), deadline);
  if (rc = ldap_connect(ld.get()); rc != LDAP_SUCCESS) return step_error("connect to the directory", ld.get(), rc);
  if (ldap_starttls_wanted(config.url, test_mode_enabled())) {
    limit_next(ld.get(), deadline);
    if (rc = ldap_start_tls_s(ld.get(), nullptr, nullptr); rc != LDAP_SUCCESS) {
      return step_error("connect to the directory", ld.get(), rc);
    }
  }
  return ld;
}

int simple_bind(LDAP* ld, const std::string& dn, std::string_view password, Clock::time_point deadline) {
  berval cred{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
  limit_next(ld, deadline);
  return ldap_sasl_bind_s(ld, dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
}

int search(LDAP* ld, const std::string& base, int scope, const std::string& filter, const char* const* attrs,
           Clock::time_point deadline, Message& out) {
  limit_next(ld, deadline);
  LDAPMessage* res = nullptr;
  // No time or size limit is sent; the wait ends at the deadline.
  int rc = ldap_search_ext_s(ld, base.c_str(), scope, filter.c_str(), const_cast<char**>(attrs), 0, nullptr, nullptr,
                             nullptr, 0, &res);
  out.reset(res);
  return rc;
}

// The DN of the one entry the filter finds; none for no entry or several.
Result<std::optional<std::string>> find_user(LDAP* ld, const web::LdapConfig& config, std::string_view user,
                                             Clock::time_point deadline) {
  if (config.user_dn) return std::optional<std::string>(ldap_fill(*config.user_dn, user, ldap_dn_escape));
  if (!config.base_dn) return make_error("no ldap-base-dn");
  if (config.bind_dn && config.bind_password) {
    const int rc = simple_bind(ld, *config.bind_dn, *config.bind_password, deadline);
    if (rc < 0) return step_error("bind the search account", ld, rc);
    if (rc != LDAP_SUCCESS) return step_error("the search account (ldap-bind-dn) was refused", ld, rc);
  }
  const std::string filter = ldap_fill(config.user_filter, user, ldap_filter_escape);
  static const char* const kNoAttributes[] = {LDAP_NO_ATTRS, nullptr};
  Message res;
  const int rc = search(ld, *config.base_dn, LDAP_SCOPE_SUBTREE, filter, kNoAttributes, deadline, res);
  if (rc != LDAP_SUCCESS) return step_error("search for the user", ld, rc);
  const int entries = ldap_count_entries(ld, res.get());
  if (entries < 1) return std::optional<std::string>();
  if (entries > 1) {
    spdlog::warn("ldap: {} entries match {}; refusing", entries, log_escape(filter));
    return std::optional<std::string>();
  }
  char* dn = ldap_get_dn(ld, ldap_first_entry(ld, res.get()));
  if (dn == nullptr) return make_error("search for the user: the entry has no DN");
  std::string found(dn);
  ldap_memfree(dn);
  return std::optional<std::string>(std::move(found));
}

// Every value of the attribute named `name` in any ASCII case.
std::vector<std::string> values_of(LDAP* ld, LDAPMessage* entry, std::string_view name) {
  std::vector<std::string> values;
  BerElement* ber = nullptr;
  for (char* attr = ldap_first_attribute(ld, entry, &ber); attr != nullptr;
       attr = ldap_next_attribute(ld, entry, ber)) {
    if (values.empty() && text::ascii_lower(attr) == text::ascii_lower(name)) {
      berval** vals = ldap_get_values_len(ld, entry, attr);
      for (int i = 0; vals != nullptr && vals[i] != nullptr; ++i) values.emplace_back(vals[i]->bv_val, vals[i]->bv_len);
      ldap_value_free_len(vals);
    }
    ldap_memfree(attr);
  }
  if (ber != nullptr) ber_free(ber, 0);
  return values;
}

}  // namespace

Result<std::optional<DirectoryIdentity>> ldap_authenticate(const web::LdapConfig& config, std::string_view user,
                                                           std::string_view password, Clock::time_point deadline) {
  auto ld = connect(config, deadline);
  if (!ld) return ld.error();
  auto dn = find_user(ld->get(), config, user, deadline);
  if (!dn) return dn.error();
  if (!*dn) return std::optional<DirectoryIdentity>();
  int rc = simple_bind(ld->get(), **dn, password, deadline);
  if (rc == LDAP_INVALID_CREDENTIALS) return std::optional<DirectoryIdentity>();
  if (rc != LDAP_SUCCESS) return step_error("bind", ld->get(), rc);

  const std::string mail_attr = "mail";
  const char* const attrs[] = {mail_attr.c_str(), config.group_attr.c_str(), nullptr};
  Message res;
  rc = search(ld->get(), **dn, LDAP_SCOPE_BASE, "(objectClass=*)", attrs, deadline, res);
  if (rc != LDAP_SUCCESS) return step_error("read the user's entry", ld->get(), rc);
  LDAPMessage* entry = ldap_first_entry(ld->get(), res.get());
  if (entry == nullptr) return make_error("the user's entry is gone");

  DirectoryIdentity identity;
  const auto mails = values_of(ld->get(), entry, mail_attr);
  identity.login = text::ascii_lower(mails.empty() ? std::string(user) : mails.front());
  for (const std::string& group : values_of(ld->get(), entry, config.group_attr)) {
    identity.groups.push_back(ldap_split_dn(group));
  }
  return std::optional<DirectoryIdentity>(std::move(identity));
}

}  // namespace quelt::signin
