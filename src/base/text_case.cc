#include "base/text_case.h"

#include "base/text.h"

#include <unicode/ustring.h>

#include <vector>

namespace quelt::text {

namespace {

// Both mappings in the root locale; text that isn't UTF-8 comes back unchanged.
std::string map_full(std::string_view utf8, bool upper) {
  if (utf8.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  int32_t len16 = 0;
  u_strFromUTF8(nullptr, 0, &len16, utf8.data(), static_cast<int32_t>(utf8.size()), &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::string(utf8);
  std::vector<UChar> wide(static_cast<size_t>(len16) + 1);
  err = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), len16 + 1, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()), &err);
  if (U_FAILURE(err)) return std::string(utf8);

  // A full case mapping at most triples a text's length.
  std::vector<UChar> lower(static_cast<size_t>(len16) * 3 + 1);
  err = U_ZERO_ERROR;
  const int32_t size = static_cast<int32_t>(lower.size());
  int32_t lower_len = upper ? u_strToUpper(lower.data(), size, wide.data(), len16, "", &err)
                            : u_strToLower(lower.data(), size, wide.data(), len16, "", &err);
  if (U_FAILURE(err)) return std::string(utf8);

  int32_t len8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &len8, lower.data(), lower_len, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::string(utf8);
  std::string out(static_cast<size_t>(len8), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), len8, nullptr, lower.data(), lower_len, &err);
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return std::string(utf8);
  return out;
}

}  // namespace

std::string lower_full(std::string_view utf8) { return map_full(utf8, false); }
std::string upper_full(std::string_view utf8) { return map_full(utf8, true); }

std::string capitalize_first(std::string_view utf8) {
  if (utf8.empty()) return "";
  size_t end = 0;
  if (!utf8_next(utf8, end)) end = 1;  // a stray byte stays as it is
  return upper_full(utf8.substr(0, end)) + std::string(utf8.substr(end));
}

}  // namespace quelt::text
