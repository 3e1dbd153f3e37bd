#include "session/passkey.h"

#include <gtest/gtest.h>

#include "session/admission.h"
#include "session/passkey_testing.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace quelt::session {
namespace {

using testing::TestAuthenticator;

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(ClientData, ReadsTheThreeMembersAndRefusesDuplicatesAndTrailingText) {
  auto ok = client_data_parse(R"({"type":"webauthn.get","challenge":"abc","origin":"https://x","crossOrigin":false} )");
  ASSERT_TRUE(ok) << ok.message();
  EXPECT_EQ(ok->type, "webauthn.get");
  EXPECT_EQ(ok->challenge, "abc");
  EXPECT_EQ(ok->origin, "https://x");
  EXPECT_FALSE(client_data_parse(R"({"type":"a","type":"b","challenge":"c","origin":"d"})"));
  EXPECT_FALSE(client_data_parse(R"({"type":"a","challenge":"c","origin":"d"} x)"));
  EXPECT_FALSE(client_data_parse(R"({"type":"a","challenge":"c"})"));
}

struct DataCase {
  const char* name;
  std::string type, challenge, origin;
  bool test_mode;
  std::string error;  // empty: accepted
};

void check_cases(const std::vector<DataCase>& cases) {
  for (const auto& c : cases) {
    if (c.test_mode != test_mode_enabled()) continue;
    auto cd = TestAuthenticator::client_data(c.type, c.challenge, c.origin);
    auto r = passkey_client_data_check(cd, "webauthn.get", "Q2hhbGxlbmdl");
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.message();
      if (r) {
        EXPECT_EQ(*r, c.origin) << c.name;
      }
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.message(), c.error) << c.name;
    }
  }
}

const std::vector<DataCase> kDataCases = {
    {"one trailing =", "webauthn.get", "Q2hhbGxlbmdl=", "https://a", false, ""},
    {"two trailing =", "webauthn.get", "Q2hhbGxlbmdl==", "https://a", false, ""},
    {"one character more", "webauthn.get", "Q2hhbGxlbmdlX", "https://a", false,
     "the passkey signed a different challenge"},
    {"one character less", "webauthn.get", "Q2hhbGxlbmd", "https://a", false,
     "the passkey signed a different challenge"},
    {"type create", "webauthn.create", "Q2hhbGxlbmdl", "https://a", false, R"(clientData type is "webauthn.create")"},
    {"nine-character https", "webauthn.get", "Q2hhbGxlbmdl", "https://a", false, ""},
    {"eight-character http", "webauthn.get", "Q2hhbGxlbmdl", "http://a", false, "unexpected origin http://a"},
    {"localhost outside test mode", "webauthn.get", "Q2hhbGxlbmdl", "http://localhost:8080", false,
     "unexpected origin http://localhost:8080"},
    {"localhost in test mode", "webauthn.get", "Q2hhbGxlbmdl", "http://localhost", true, ""},
    {"localhost port in test mode", "webauthn.get", "Q2hhbGxlbmdl", "http://localhost:8080", true, ""},
    {"localhost dot in test mode", "webauthn.get", "Q2hhbGxlbmdl", "http://localhost.evil.test", true,
     "unexpected origin http://localhost.evil.test"},
};

TEST(PasskeyClientData, ChecksTypeChallengeAndOrigin) { check_cases(kDataCases); }

TEST(PasskeyClientData, ChecksTypeChallengeAndOriginInTestMode) {
  const quelt::testing::ScopedTestMode test_mode;
  check_cases(kDataCases);
}

TEST(PasskeyClientData, BadJsonCarriesTheParserCause) {
  auto r = passkey_client_data_check("{", "webauthn.get", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message().rfind("bad clientDataJSON: ", 0), 0u) << r.message();
}

TEST(PasskeyClientData, OnlyThisComputersOwnPagesWhenAsked) {
  OwnOrigin own = [](std::string_view o) { return o == "https://mine.test"; };
  auto cd = TestAuthenticator::client_data("webauthn.get", "abc", "https://other.test");
  auto r = passkey_client_data_check(cd, "webauthn.get", "abc", own);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "unexpected origin https://other.test");
  EXPECT_TRUE(passkey_client_data_check(TestAuthenticator::client_data("webauthn.get", "abc", "https://mine.test"),
                                        "webauthn.get", "abc", own));
}

TEST(PasskeyAssertion, TableOfAuthenticatorDataAndSignatures) {
  TestAuthenticator key, other;
  const std::string challenge = "c2lnbi10aGlz";
  const std::string origin = "https://mine.test:8443";
  const std::string cd = TestAuthenticator::client_data("webauthn.get", challenge, origin);
  struct Case {
    const char* name;
    std::string auth;
    const TestAuthenticator* signer;
    std::string client_data;
    std::string error;  // empty: counter 258
  };
  const std::string good = TestAuthenticator::auth_data("mine.test", 0x01, 258);
  std::string with_ext = TestAuthenticator::auth_data("mine.test", 0x05, 258) + "extensions";
  const std::vector<Case> cases = {
      {"exactly 37 bytes, user present", good, &key, cd, ""},
      {"extensions are signed too", with_ext, &key, cd, ""},
      {"36 bytes", good.substr(0, 36), &key, cd, "authenticator data too short"},
      {"user verified only", TestAuthenticator::auth_data("mine.test", 0x04, 258), &key, cd, "the user wasn't present"},
      {"relying party of another site", TestAuthenticator::auth_data("evil.test", 0x01, 258), &key, cd,
       "the passkey is for another site"},
      {"another key", good, &other, cd, "bad passkey signature"},
      {"registration client data", good, &key, TestAuthenticator::client_data("webauthn.create", challenge, origin),
       R"(clientData type is "webauthn.create")"},
  };
  const std::string point = key.point();
  for (const auto& c : cases) {
    const std::string sig = c.signer->sign(c.auth, c.client_data);
    auto r = passkey_assertion_check(bytes(point), bytes(c.auth), c.client_data, bytes(sig), challenge);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.message();
      EXPECT_EQ(*r, 258u) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.message(), c.error) << c.name;
    }
  }
  // A signature over other bytes, and one that is not DER at all.
  const std::string sig = key.sign(good, cd);
  std::string tampered = good;
  tampered[36] ^= 1;
  auto r = passkey_assertion_check(bytes(point), bytes(tampered), cd, bytes(sig), challenge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "bad passkey signature");
  r = passkey_assertion_check(bytes(point), bytes(good), cd, bytes(std::string(64, 'x')), challenge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "bad passkey signature");
}

TEST(Base64Url, UrlAlphabetOnly) {
  EXPECT_EQ(*base64url_decode("-_8"), std::string("\xfb\xff", 2));
  EXPECT_EQ(*base64url_decode("-_8="), std::string("\xfb\xff", 2));
  auto bad = base64url_decode("+/8");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.message(), "bad base64url");
  EXPECT_FALSE(base64url_decode("a"));
}

TEST(ViewerDisplayName, CleansCutsAndTrims) {
  struct Case {
    std::optional<std::string> in;
    std::string out;
  };
  const std::string sixty(60, 'a');
  const std::vector<Case> cases = {
      {std::nullopt, "A browser"},
      {"", "A browser"},
      {"  \u200b \u2060\ufeff  ", "A browser"},
      {sixty, std::string(48, 'a')},
      {"  Ann's phone  ", "Ann's phone"},
      {"Ann\u202e\u2066enohp", "Annenohp"},
      {"a\nb\tc\x7f"
       "d\u0085e",
       "abcde"},
      {std::string(47, 'x') + "  yyy", std::string(47, 'x')},
      {"\u00e9t\u00e9 \U0001F600", "\u00e9t\u00e9 \U0001F600"},
      {"<b>bold</b> & 'q'", "<b>bold</b> & 'q'"},
  };
  for (const auto& c : cases) EXPECT_EQ(viewer_display_name(c.in), c.out) << (c.in ? *c.in : "<none>");
}

}  // namespace
}  // namespace quelt::session
