#include "signin/ldap_text.h"

#include "base/ascii.h"
#include "base/text.h"

namespace quelt::signin {

std::string ldap_filter_escape(std::string_view value) {
  constexpr const char* kHex = ::quelt::text::kHexLower;
  std::string out;
  for (char c : value) {
    if (c == '(' || c == ')' || c == '*' || c == '\\' || c == '\0') {
      const auto u = static_cast<unsigned char>(c);
      out += '\\';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string ldap_fill(std::string_view templ, std::string_view value, std::string (*escape)(std::string_view)) {
  constexpr std::string_view kUser = "{user}";
  const std::string escaped = escape(value);
  std::string out;
  size_t from = 0;
  for (size_t at = templ.find(kUser); at != std::string_view::npos; at = templ.find(kUser, from)) {
    out.append(templ.substr(from, at - from)).append(escaped);
    from = at + kUser.size();
  }
  return out.append(templ.substr(from));
}

std::string ldap_dn_escape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool first = i == 0;
    const bool last = i + 1 == value.size();
    if (c == '\0') {
      out += "\\00";
      continue;
    }
    if ((c == ' ' && (first || last)) || (c == '#' && first) ||
        std::string_view("\"+,;<=>\\").find(c) != std::string_view::npos) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

std::string ldap_split_dn(std::string_view dn) {
  std::string part;
  for (size_t i = 0; i < dn.size(); ++i) {
    if (dn[i] == '\\' && i + 2 < dn.size() && text::hex_digit_value(dn[i + 1]) >= 0 &&
        text::hex_digit_value(dn[i + 2]) >= 0) {
      // Directories send special characters as hex pairs ("\2C" for a comma).
      part += static_cast<char>(text::hex_digit_value(dn[i + 1]) * 16 + text::hex_digit_value(dn[i + 2]));
      i += 2;
    } else if (dn[i] == '\\' && i + 1 < dn.size()) {
      part += dn[++i];
    } else if (dn[i] == ',') {
      break;
    } else {
      part += dn[i];
    }
  }
  const size_t eq = part.find('=');
  const std::string_view name =
      eq == std::string::npos ? std::string_view(part) : std::string_view(part).substr(eq + 1);
  return std::string(text::trim(name));
}

bool ldap_starttls_wanted(std::string_view url, bool test_mode) {
  constexpr std::string_view kScheme = "ldap://";
  if (url.size() < kScheme.size() || text::ascii_lower(url.substr(0, kScheme.size())) != kScheme) return false;
  if (test_mode) return false;
  std::string_view rest = url.substr(kScheme.size());
  std::string_view host;
  if (rest.starts_with("[")) {
    const size_t close = rest.find(']');
    host = close == std::string_view::npos ? rest : rest.substr(0, close + 1);
  } else {
    host = rest.substr(0, rest.find_first_of(":/"));
  }
  return host != "localhost" && host != "127.0.0.1" && host != "[::1]";
}

}  // namespace quelt::signin
