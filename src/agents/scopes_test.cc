#include "agents/scopes.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

using Strings = std::vector<std::string>;

TEST(RequestedAccess, ScopesFallBackToBothAndDetailsAreStrict) {
  const Strings both{"computer:view", "computer:use"};
  struct Case {
    std::map<std::string, std::string> query;
    std::optional<RequestedAccess> want;  // none: invalid_authorization_details
  };
  const std::string fifty_one = [] {
    std::string s = R"([{"type":"quelt_computer","apps":[)";
    for (int i = 0; i < 51; ++i) s += std::string(i ? "," : "") + "\"a\"";
    return s + "]}]";
  }();
  const Case cases[] = {
      {{}, RequestedAccess{both, std::nullopt}},
      {{{"scope", ""}}, RequestedAccess{both, std::nullopt}},
      {{{"scope", "openid profile"}}, RequestedAccess{both, std::nullopt}},
      {{{"scope", "computer:view  openid"}}, RequestedAccess{{"computer:view"}, std::nullopt}},
      {{{"scope", "computer:use computer:use"}}, RequestedAccess{{"computer:use", "computer:use"}, std::nullopt}},
      {{{"authorization_details", R"([{"type":"quelt_computer"}])"}}, RequestedAccess{both, std::nullopt}},
      {{{"scope", "computer:view"},
        {"authorization_details", R"([{"type":"quelt_computer","apps":["Notes","Mail"]}])"}},
       RequestedAccess{{"computer:view"}, Strings{"Notes", "Mail"}}},
      {{{"authorization_details", R"([{"type":"quelt_computer","apps":[]}])"}}, std::nullopt},
      {{{"authorization_details", fifty_one}}, std::nullopt},
      {{{"authorization_details", R"([{"type":"quelt_computer","apps":[")" + std::string(201, 'x') + "\"]}]"}},
       std::nullopt},
      {{{"authorization_details", R"([{"type":"quelt_computer","apps":[")" + std::string(200, 'x') + "\"]}]"}},
       RequestedAccess{both, Strings{std::string(200, 'x')}}},
      {{{"authorization_details", R"([{"type":"quelt_computer","apps":[5]}])"}}, std::nullopt},
      {{{"authorization_details", R"([{"type":"quelt_computer","locations":[]}])"}}, std::nullopt},
      {{{"authorization_details", R"([{"type":"quelt_computer"},{"type":"quelt_computer"}])"}}, std::nullopt},
      {{{"authorization_details", R"({"type":"quelt_computer"})"}}, std::nullopt},
      {{{"authorization_details", R"([{"type":"other"}])"}}, std::nullopt},
      {{{"authorization_details", "not json"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = requested_access_parse(c.query);
    std::string label = c.query.empty() ? "{}" : c.query.rbegin()->second;
    if (c.want) {
      ASSERT_TRUE(got.ok()) << label << ": " << got.message();
      EXPECT_EQ(*got, *c.want) << label;
    } else {
      ASSERT_FALSE(got.ok()) << label;
      EXPECT_EQ(got.message(), "invalid_authorization_details");
    }
  }
}

TEST(Scopes, ToolsNeedTheirScopeAndUseIncludesView) {
  oauth::Grant use_only;
  use_only.scopes = {"computer:use"};
  oauth::Grant view_only;
  view_only.scopes = {"computer:view"};
  EXPECT_TRUE(grant_has_scope(use_only, tool_required_scope("screenshot")));
  EXPECT_TRUE(grant_has_scope(view_only, tool_required_scope("record")));
  EXPECT_FALSE(grant_has_scope(view_only, tool_required_scope("click")));
  EXPECT_EQ(tool_required_scope("Screenshot"), "computer:use");  // exact names only
  EXPECT_FALSE(grant_has_scope(oauth::Grant{}, "computer:view"));
}

TEST(Scopes, ConsentWords) {
  EXPECT_EQ(scope_consent_words({"computer:view"}, Strings{"Notes", "Mail"}),
            "see this computer's screen (only Notes, Mail)");
  EXPECT_EQ(scope_consent_words({"computer:view", "computer:use"}, std::nullopt), "see and use this computer");
}

TEST(Redirects, PrivateUseSchemesAndLabels) {
  struct Case {
    std::string uri;
    std::optional<std::string> scheme;
  };
  const Case cases[] = {
      {"com.example.app:/cb", "com.example.app"},
      {"com.example.app:/", "com.example.app"},
      {"com.example.app://cb", std::nullopt},
      {"com.example.app:cb", std::nullopt},
      {"myapp:/cb", std::nullopt},             // no dot
      {"1com.example:/cb", std::nullopt},      // must begin with a letter
      {"com.exa_mple:/cb", std::nullopt},      // bad character
      {"com.example.app:/c b", std::nullopt},  // white space
      {std::string(101, 'a') + ".b:/cb", std::nullopt},
      {"https://agent.example/cb", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(is_private_use_redirect(c.uri), c.scheme) << c.uri;

  EXPECT_EQ(redirect_uri_label({}), "unknown");
  EXPECT_EQ(redirect_uri_label({"com.example.app:/cb", "https://x.example"}),
            "the app com.example.app on the requesting device");
  EXPECT_EQ(redirect_uri_label({"com.example.app://cb"}), "cb");
  EXPECT_EQ(redirect_uri_label({"http://127.0.0.1:33418/callback"}), "an app on the requesting device");
  EXPECT_EQ(redirect_uri_label({"http://[::1]:8080/cb"}), "an app on the requesting device");
  EXPECT_EQ(redirect_uri_label({"HTTPS://Agent.Example:443/cb"}), "agent.example");
  EXPECT_EQ(redirect_uri_label({"not a url"}), "unknown");
  // User information never passes for the host it hides.
  EXPECT_EQ(redirect_uri_label({"https://agent.example@evil.example/cb"}), "unknown");
}

}  // namespace
}  // namespace quelt
