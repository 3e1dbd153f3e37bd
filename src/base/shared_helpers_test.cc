// The small shared helpers against the cases their users rely on: hex,
// percent-encoding, Cookie pieces and context texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/cookie.h"
#include "base/percent.h"
#include "base/text.h"

namespace quelt {
namespace {

TEST(SharedHelpers, HexEncode) {
  const unsigned char three[] = {0x00, 0x0f, 0xff};
  EXPECT_EQ(text::hex_encode(three, 3), "000fff");
  EXPECT_EQ(text::hex_encode(three, 0), "");
  const unsigned char digest[32] = {};
  EXPECT_EQ(text::hex_encode(digest, sizeof digest).size(), 64u);
}

TEST(SharedHelpers, PercentEncodingTable) {
  const struct {
    std::string in, unreserved, trash_path, file_uri;
  } cases[] = {
      {"a b/c~d", "a%20b%2Fc~d", "a%20b/c~d", "a%20b/c~d"},
      {"\xc3\xa9", "%C3%A9", "%C3%A9", "%C3%A9"},
      {"A-Z_0.9", "A-Z_0.9", "A-Z_0.9", "A-Z_0.9"},
      {"C:/x%y", "C%3A%2Fx%25y", "C%3A/x%25y", "C:/x%25y"},
      {std::string("\0\x7f", 2), "%00%7F", "%00%7F", "%00%7F"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::percent_encode_unreserved(c.in), c.unreserved) << c.in;
    EXPECT_EQ(text::percent_encode_path(c.in), c.unreserved) << "one rule for file names too: " << c.in;
    EXPECT_EQ(text::percent_encode_keeping(c.in, "/"), c.trash_path) << c.in;
    EXPECT_EQ(text::percent_encode_keeping(c.in, "/:"), c.file_uri) << c.in;
  }
}

TEST(SharedHelpers, PercentDecode) {
  EXPECT_EQ(text::percent_decode("a%20b").value_or("?"), "a b");
  EXPECT_EQ(text::percent_decode("%2f%2F").value_or("?"), "//");
  EXPECT_FALSE(text::percent_decode("%2"));
  EXPECT_FALSE(text::percent_decode("%zz"));
  EXPECT_EQ(text::percent_decode("plus+stays").value_or("?"), "plus+stays");
}

TEST(SharedHelpers, FormDecodeTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a+b%20c", "a b c"},
      {"%2f%2F", "//"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"%C3%A9", "\xC3\xA9"},
      // One U+FFFD for each maximal ill-formed subpart, as browsers decode:
      // a truncated three-byte sequence is one, a stray continuation byte one.
      {"%E2%82x", "\xEF\xBF\xBDx"},
      {"%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::form_decode(c.in), c.out) << c.in;
}

TEST(SharedHelpers, CookiePiecesTable) {
  using Pieces = std::vector<std::string_view>;
  const struct {
    std::string_view value;
    Pieces pieces;
  } cases[] = {
      {"a=1; quelt_fwd=abc ; b=2", {"a=1", "quelt_fwd=abc", "b=2"}},
      {" ;; ; ", {}},
      {"", {}},
      {"\ta=1\t;b=2;", {"a=1", "b=2"}},
      {"x=\"a;b\"", {"x=\"a", "b\""}},  // no quoting
  };
  for (const auto& c : cases) EXPECT_EQ(text::cookie_pieces(c.value), c.pieces) << c.value;

  const struct {
    std::string_view piece;
    bool named;
    std::string_view value;
  } names[] = {
      {"quelt_fwd=abc", true, "abc"}, {"quelt_fwd=", true, ""},   {"quelt_fwd", false, ""},
      {"quelt_fwdx=1", false, ""},    {"QUELT_FWD=1", false, ""}, {"a=quelt_fwd=1", false, ""},
  };
  for (const auto& n : names) {
    std::string_view value = "untouched";
    EXPECT_EQ(text::cookie_piece_named(n.piece, "quelt_fwd", &value), n.named) << n.piece;
    if (n.named) {
      EXPECT_EQ(value, n.value) << n.piece;
    }
  }
}

TEST(SharedHelpers, ContextTextsAreMadeOnlyForFailures) {
  int made = 0;
  auto text = [&] {
    ++made;
    return std::string("reach https://example.test");
  };
  Result<int> ok = with_context(Result<int>(3), text);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 3);
  EXPECT_EQ(made, 0) << "a success formats no message";
  Result<int> failed = with_context(Result<int>(make_error("connection refused")), text);
  EXPECT_EQ(made, 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.message(), "reach https://example.test: connection refused");
  EXPECT_EQ(with_context(failure_of(ENOENT), "no folder /x/scripts").message(),
            "no folder /x/scripts: No such file or directory");
  EXPECT_EQ(with_context(failure_of(std::make_error_code(std::errc::permission_denied)), "can't open /y").message(),
            "can't open /y: Permission denied");
}

}  // namespace
}  // namespace quelt
