// A guest's passkey with a real browser: headless Chromium's virtual
// authenticator (driven over DevTools) registers a passkey on a guest link
// of a test-mode host and signs in with it on the pass that came of it.
// Cloned counters, a relying-party hash or user-present flag changed after
// signing, and the same key used from another site are each refused with
// the host's own words.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "access/links.h"
#include "page_host.h"
#include "settings/store.h"
#include "testing/chromium.h"
#include "testing/devtools.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kRefusal = "This link needs a passkey, and it didn't check out. Try again, or ask for a new link.";

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// DevTools gives credential ids as standard base64, pages as base64url.
std::string to_b64url(std::string s) {
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

json authenticator_options(bool user_verification) {
  return {{"protocol", "ctap2"},
          {"ctap2Version", "ctap2_1"},
          {"transport", "internal"},
          {"hasResidentKey", true},
          {"hasUserVerification", user_verification},
          {"isUserVerified", user_verification},
          {"automaticPresenceSimulation", true}};
}

// A test-mode host serving the guest page, and Chromium with DevTools on it.
class PasskeyChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
    // This process writes the host's access store and settings the way the
    // owner's tools do: through the same folder.
    const fs::path config = dir_.path() / "config";
    ::setenv("QUELT_CONFIG_DIR", config.c_str(), 1);
    ::setenv("QUELT_POLICY_MACHINE_FILE", (dir_.path() / "machine-policies.json").c_str(), 1);
    ::setenv("QUELT_POLICY_USER_FILE", (dir_.path() / "user-policies.json").c_str(), 1);
    host_ = std::make_unique<testing::PageHost>(dir_.path(), "passkey_page.html", "passkey.html");
    ASSERT_TRUE(host_->ready());
    http_port_ = host_->http_port();

    fs::create_directories(dir_.path() / "browser");
    chromium_ = std::make_unique<quelt::testing::Chromium>(dir_.path() / "browser", origin() + "/passkey.html",
                                                           std::vector<std::string>{"--remote-debugging-port=0"});
    ASSERT_TRUE(chromium_->started());
    auto page = quelt::testing::devtools_open_page(chromium_->profile_dir(), origin() + "/passkey.html");
    ASSERT_TRUE(page) << page.message() << chromium_->log_tail();
    devtools_ = std::move(page->devtools);
    page_ = page->session;
    ASSERT_TRUE(devtools_->call("WebAuthn.enable", {{"enableUI", false}}, page_)) << "WebAuthn.enable";
  }

  std::string origin() const { return "http://localhost:" + std::to_string(http_port_); }
  std::string log() const { return host_ ? host_->log() : std::string(); }

  std::string authenticator(bool user_verification, const std::string& session) {
    const json options = {{"options", authenticator_options(user_verification)}};
    auto r = devtools_->call("WebAuthn.addVirtualAuthenticator", options, session);
    EXPECT_TRUE(r) << r.message();
    return r ? r->value("authenticatorId", "") : "";
  }

  std::vector<json> credentials(const std::string& auth, const std::string& session) {
    auto r = devtools_->call("WebAuthn.getCredentials", {{"authenticatorId", auth}}, session);
    EXPECT_TRUE(r) << r.message();
    return r ? (*r)["credentials"].get<std::vector<json>>() : std::vector<json>{};
  }

  // A passkey link, as the owner hands it out.
  std::string passkey_link() {
    Scope scope;
    scope.passkey = true;
    auto made = access_create_link(dir_.path() / "config" / "access.json", kLinkLifetimeSecs, std::chrono::hours(1),
                                   scope, std::nullopt);
    EXPECT_TRUE(made) << made.message();
    return made ? made->token : "";
  }

  json visit(const json& opts, const std::string& session = {}) {
    auto r = devtools_->evaluate(session.empty() ? page_ : session, "visit(" + opts.dump() + ")", 40s);
    EXPECT_TRUE(r) << r.message() << "\n" << log();
    return r ? *r : json::object();
  }

  // A visit refused by the passkey gate, with the reason the host logged.
  void expect_refused(const json& r, const std::string& why, const std::string& what) {
    EXPECT_FALSE(r.value("admitted", true)) << what << ": " << r.dump();
    EXPECT_EQ(r.value("denied", ""), kRefusal) << what << ": " << r.dump();
    // The host's close code and reason, unless Chromium lost the close
    // between its own processes (its log then says so).
    const json& close = r["close"];
    const bool lost_in_chromium = !close.contains("code") &&
                                  close.value("error", "") == "WebTransportError: Connection lost." &&
                                  quelt::testing::chromium_refused_an_internal_message(chromium_->log_all());
    if (lost_in_chromium) {
      std::fprintf(stderr, "note: Chromium lost the host's close between its processes\n");
    } else {
      EXPECT_EQ(close.value("code", -1), 1) << what << ": " << r.dump() << "\n" << chromium_->log_tail();
      EXPECT_EQ(close.value("reason", ""), "passkey required") << what << ": " << r.dump();
    }
    if (!why.empty()) {
      EXPECT_TRUE(host_->logs("passkey: " + why, 5s)) << what << ": no \"" << why << "\" in\n" << log();
    }
  }

  static void expect_admitted(const json& r, const std::string& mode, const std::string& what) {
    EXPECT_TRUE(r.value("admitted", false)) << what << ": " << r.dump();
    ASSERT_TRUE(r.contains("asked")) << what << ": " << r.dump();
    EXPECT_EQ(r["asked"]["mode"], mode) << what;
    EXPECT_FALSE(r.contains("ceremonyError")) << what << ": " << r.dump();
  }

  quelt::testing::TempDir dir_;
  uint16_t http_port_ = 0;
  std::unique_ptr<testing::PageHost> host_;
  std::unique_ptr<quelt::testing::Chromium> chromium_;
  std::unique_ptr<quelt::testing::DevTools> devtools_;
  std::string page_;
};

TEST_F(PasskeyChromium, RegisteredAndUsedWithVerificationAndEachForgeryRefused) {
  const std::string auth = authenticator(true, page_);
  ASSERT_FALSE(auth.empty());

  // The link's first visit registers the passkey and hands out a pass.
  auto first = visit({{"link", passkey_link()}});
  expect_admitted(first, "create", "registration");
  EXPECT_EQ(first["msgs"], json::array({"pass", "passkey", "welcome"})) << first.dump();
  ASSERT_TRUE(first.contains("pass")) << first.dump();
  const std::string pass = first["pass"];
  auto stored = credentials(auth, page_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["rpId"], "localhost");
  const json before_use = stored[0];
  const std::string cred_id = to_b64url(stored[0]["credentialId"]);
  EXPECT_EQ(first.value("credential", ""), cred_id);

  // The pass asks for that passkey; the browser signs for this page.
  auto second = visit({{"pass", pass}});
  expect_admitted(second, "get", "sign-in");
  EXPECT_EQ(second["msgs"], json::array({"passkey", "welcome"})) << second.dump();
  EXPECT_EQ(second["asked"]["credential"], cred_id);
  EXPECT_EQ(second["asked"]["uv"], false);
  EXPECT_EQ(second["clientData"]["origin"], origin());
  EXPECT_EQ(second["clientData"]["type"], "webauthn.get");
  EXPECT_EQ(second.value("flags", 0) & 0x05, 0x05) << "user present and verified";
  const int counted = second.value("counter", 0);
  EXPECT_GT(counted, 0);
  EXPECT_TRUE(host_->logs("authenticated via guest pass", 5s)) << log();

  // A copy of the key as it was before that sign-in: its counter repeats.
  const json which = {{"authenticatorId", auth}, {"credentialId", before_use["credentialId"]}};
  ASSERT_TRUE(devtools_->call("WebAuthn.removeCredential", which, page_));
  ASSERT_TRUE(
      devtools_->call("WebAuthn.addCredential", {{"authenticatorId", auth}, {"credential", before_use}}, page_));
  auto replayed = visit({{"pass", pass}});
  EXPECT_EQ(replayed.value("counter", -1), counted) << replayed.dump();
  expect_refused(replayed, "the passkey's counter went backwards (a copied key?)", "replayed counter");

  // Authenticator data changed after the authenticator signed it.
  expect_refused(visit({{"pass", pass}, {"tamper", "rpHash"}}), "the passkey is for another site", "RP-id hash");
  expect_refused(visit({{"pass", pass}, {"tamper", "noUserPresent"}}), "the user wasn't present", "user presence");

  // The same key at another site, which relays the host's challenge.
  const std::string evil = "http://evil.localhost:" + std::to_string(http_port_);
  ASSERT_TRUE(devtools_->call("Target.createTarget", {{"url", evil + "/passkey.html"}}));
  auto evil_page = devtools_->attach_page(evil + "/passkey.html");
  ASSERT_TRUE(evil_page) << evil_page.message();
  ASSERT_TRUE(devtools_->call("WebAuthn.enable", {{"enableUI", false}}, *evil_page));
  const std::string evil_auth = authenticator(true, *evil_page);
  json copied = credentials(auth, page_).at(0);
  copied["rpId"] = "evil.localhost";
  ASSERT_TRUE(
      devtools_->call("WebAuthn.addCredential", {{"authenticatorId", evil_auth}, {"credential", copied}}, *evil_page));
  auto relayed = visit({{"pass", pass}}, *evil_page);
  EXPECT_EQ(relayed["clientData"]["origin"], evil) << relayed.dump();
  EXPECT_FALSE(relayed.contains("ceremonyError")) << relayed.dump();
  expect_refused(relayed, "unexpected origin " + evil, "foreign origin");

  // None of that counted: the genuine key still signs in, and with the
  // setting that asks for verification too.
  ASSERT_TRUE(settings_update_key("posture-require-passkey-uv", "on")) << "setting";
  auto verified = visit({{"pass", pass}});
  expect_admitted(verified, "get", "after the refusals, verification asked");
  EXPECT_EQ(verified["asked"]["uv"], true);
  EXPECT_GT(verified.value("counter", 0), counted);

  // The connection log has one refusal per forgery.
  const std::string connlog = slurp(dir_.path() / "config" / "connections.jsonl");
  size_t refusals = 0;
  for (size_t at = connlog.find("passkey check failed"); at != std::string::npos;
       at = connlog.find("passkey check failed", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 4u) << connlog;
}

TEST_F(PasskeyChromium, WithoutUserVerificationOnlyUntilTheSettingAsksForIt) {
  const std::string auth = authenticator(false, page_);
  ASSERT_FALSE(auth.empty());
  auto first = visit({{"link", passkey_link()}});
  expect_admitted(first, "create", "registration");
  ASSERT_TRUE(first.contains("pass")) << first.dump();
  const std::string pass = first["pass"];

  auto plain = visit({{"pass", pass}});
  expect_admitted(plain, "get", "sign-in without verification");
  EXPECT_EQ(plain.value("flags", 0) & 0x05, 0x01) << "present, not verified";

  ASSERT_TRUE(settings_update_key("posture-require-passkey-uv", "on")) << "setting";
  // The page asks for verification as told; this authenticator has none.
  auto honest = visit({{"pass", pass}});
  EXPECT_EQ(honest["asked"]["uv"], true) << honest.dump();
  EXPECT_EQ(honest.value("ceremonyError", ""), "NotAllowedError") << honest.dump();
  expect_refused(honest, "", "declined for want of verification");
  // A page that doesn't ask gets an unverified signature, which the host refuses.
  auto unasked = visit({{"pass", pass}, {"userVerification", "discouraged"}});
  EXPECT_EQ(unasked.value("flags", 0) & 0x04, 0) << unasked.dump();
  EXPECT_FALSE(unasked.contains("ceremonyError")) << unasked.dump();
  expect_refused(unasked, "this computer requires a passkey with Face ID, Touch ID or a PIN", "unverified");
}

}  // namespace
}  // namespace quelt
