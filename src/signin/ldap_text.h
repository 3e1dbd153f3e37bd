// The texts an LDAP sign-in builds from what a person typed, and what it
// reads back: escaping for filters (RFC 4515) and DN values (RFC 4514), the
// group name in a DN, and whether a directory is reached over StartTLS.
#pragma once

#include <string>
#include <string_view>

namespace quelt::signin {

// ( ) * \ and NUL as \28 \29 \2a \5c \00; every other octet as it is.
std::string ldap_filter_escape(std::string_view value);

// `template` with every "{user}" replaced by `value`, escaped by `escape`.
std::string ldap_fill(std::string_view templ, std::string_view value, std::string (*escape)(std::string_view));

// NUL as \00; a leading or trailing space and a leading # behind a
// backslash; " + , ; < = > \ behind a backslash.
std::string ldap_dn_escape(std::string_view value);

// The first component of a DN (up to the first unescaped comma, escapes
// removed, hex pairs as the octet they stand for), from after its first
// "=", trimmed: "CN=Admins\, EU,OU=x" and "cn=Admins\2C EU,ou=x" give
// "Admins, EU"; a plain name stays as it is.
std::string ldap_split_dn(std::string_view dn);

// Only an ldap:// address naming a host other than localhost, 127.0.0.1 or
// [::1] is upgraded; in test mode none is.
bool ldap_starttls_wanted(std::string_view url, bool test_mode);

}  // namespace quelt::signin
