// Feeds arbitrary bytes to the texts an LDAP sign-in builds from what a
// person typed and reads back from the directory. An escaped value reads
// back as itself, from a filter or from a DN; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "signin/ldap_text.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// RFC 4515's \XX pairs back to their octets.
std::string filter_unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      check(i + 2 < s.size());
      const int hi = quelt::text::hex_digit_value(s[i + 1]);
      const int lo = quelt::text::hex_digit_value(s[i + 2]);
      check(hi >= 0 && lo >= 0);
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      check(s[i] != '(' && s[i] != ')' && s[i] != '*' && s[i] != '\0');
      out += s[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quelt;
  using namespace quelt::signin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string filter = ldap_filter_escape(text);
  check(filter_unescape(filter) == text);
  const std::string filled = ldap_fill("(|(uid={user})(mail={user}))", text, ldap_filter_escape);
  check(filled == "(|(uid=" + filter + ")(mail=" + filter + "))");

  // A value written into a DN is the group name read back from it.
  const std::string dn = ldap_fill("cn={user},ou=Groups,dc=example", text, ldap_dn_escape);
  check(ldap_split_dn(dn) == text::trim(text));

  // What a directory sends.
  (void)ldap_split_dn(text);
  (void)ldap_fill(text, "x", ldap_dn_escape);
  (void)ldap_starttls_wanted(text, false);
  return 0;
}
