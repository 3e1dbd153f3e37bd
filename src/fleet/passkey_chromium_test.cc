// Signed commands with real passkeys: headless Chromium's virtual
// authenticator makes the credentials on a page of the service's own
// origin (http://localhost:PORT), pins them through the enrolment links and
// signs the commands over their SHA-256.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "base/base64.h"
#include "base/clock.h"
#include "fleet/assertion.h"
#include "fleet/command.h"
#include "fleet/fleet.h"
#include "messages/rendezvous.h"
#include "platform/port_child_testing.h"
#include "platform/process.h"
#include "state/host_key.h"
#include "testing/chromium.h"
#include "testing/config_env.h"
#include "testing/devtools.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

using json = nlohmann::json;

std::string g_site;

// The service's origin: a page of its own on a loopback port, named localhost.
class Site {
 public:
  Site() {
    std::ofstream(dir_ / "index.html") << "<title>account</title>";
    ProcessCommand c;
    c.program = "/usr/bin/python3";
    c.args = {"-c",
              "import functools, http.server, sys\n"
              "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
              "h.log_message = lambda *a: None\n"
              "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
              "print(s.server_address[1], flush=True)\n"
              "s.serve_forever()\n",
              dir_.path().string()};
    server_.emplace(c);
    origin_ = "http://localhost:" + server_->port();
  }
  const std::string& origin() const { return origin_; }

 private:
  testing::TempDir dir_;
  std::optional<testing::PortChild> server_;
  std::string origin_;
};

constexpr std::string_view kB64 =
    "const b64u = (b) => btoa(String.fromCharCode(...new Uint8Array(b)))"
    ".replace(/\\+/g, '-').replace(/\\//g, '_').replace(/=+$/, '');"
    "const unb64u = (s) => Uint8Array.from(atob(s.replace(/-/g, '+').replace(/_/g, '/')), (c) => c.charCodeAt(0));";

class FleetPasskeyChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "no /usr/bin/chromium";
    g_site = site_.origin() + "/";
    ::setenv("QUELT_BASE", g_site.c_str(), 1);
    browser_.emplace(dir_.path(), site_.origin() + "/", std::vector<std::string>{"--remote-debugging-port=0"});
    auto page = testing::devtools_open_page(browser_->profile_dir(), site_.origin());
    ASSERT_TRUE(page) << page.message() << browser_->log_tail();
    page_ = std::move(*page);
    for (int i = 0; i < 100; ++i) {
      auto ready = page_.devtools->evaluate(page_.session, "document.readyState");
      if (ready && *ready == "complete") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(call("WebAuthn.enable", {{"enableUI", false}}));
    auto added = call("WebAuthn.addVirtualAuthenticator", {{"options",
                                                            {{"protocol", "ctap2"},
                                                             {"transport", "internal"},
                                                             {"hasResidentKey", true},
                                                             {"hasUserVerification", true},
                                                             {"isUserVerified", true},
                                                             {"automaticPresenceSimulation", true}}}});
    ASSERT_TRUE(added) << added.message();
    authenticator_ = (*added)["authenticatorId"];

    auto key = host_key_load_or_create("host-key.pk8");
    ASSERT_TRUE(key);
    const auto point = key->public_point();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(point.data(), point.size(), digest);
    host_ = base64::encode_url(std::span<const unsigned char>(digest, 16));
  }
  FleetHostActions actions_{{}, std::make_shared<FleetOpenGrants>()};

  Result<json> call(std::string_view method, const json& params) {
    return page_.devtools->call(method, params, page_.session);
  }

  // A new credential pinned through an enrolment: the page makes it and
  // proves with the link's pin (HMAC-SHA-256, as the service's page does)
  // that it saw `link`; its credential id, base64url.
  std::string create_and_enroll(const std::string& user, const std::string& link, std::string_view first_line) {
    const std::string pin = link.substr(link.rfind('.') + 1);
    const std::string js = std::string("(async () => {") + std::string(kB64) +
                           "const c = await navigator.credentials.create({publicKey: {"
                           "rp: {id: 'localhost', name: 'Quelt'}, user: {id: new TextEncoder().encode('" +
                           user + "'), name: '" + user + "', displayName: '" + user +
                           "'}, challenge: new Uint8Array(32), pubKeyCredParams: [{type: 'public-key', alg: -7}],"
                           "authenticatorSelection: {userVerification: 'required'}}});"
                           "const key = btoa(String.fromCharCode(...new Uint8Array(c.response.getPublicKey())));"
                           "const hmac = await crypto.subtle.importKey('raw', unb64u('" +
                           pin +
                           "'), {name: 'HMAC', hash: 'SHA-256'}, false, ['sign']);"
                           "const text = ['" +
                           std::string(first_line) + "', '" + *fleet_host_id() +
                           "', c.id, key].join('\\n');"
                           "const mac = btoa(String.fromCharCode(...new Uint8Array("
                           "await crypto.subtle.sign('HMAC', hmac, new TextEncoder().encode(text)))));"
                           "return {id: c.id, key, mac}; })()";
    auto made = page_.devtools->evaluate(page_.session, js);
    EXPECT_TRUE(made) << made.message();
    if (!made) return "";
    auto pinned = fleet_enroll((*made)["key"].get<std::string>(), (*made)["id"].get<std::string>(),
                               (*made)["mac"].get<std::string>());
    EXPECT_TRUE(pinned) << pinned.message();
    return (*made)["id"];
  }

  // The browser's assertion over `cmd` by the credential `id`, the person
  // asked to verify as `verification` says.
  messages::rendezvous::Assertion sign(const std::string& cmd, const std::string& id,
                                       std::string_view verification = "preferred") {
    const std::string js = std::string("(async () => {") + std::string(kB64) +
                           "const challenge = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(" +
                           json(cmd).dump() +
                           "));"
                           "const a = await navigator.credentials.get({publicKey: {challenge, rpId: 'localhost',"
                           "allowCredentials: [{type: 'public-key', id: unb64u('" +
                           id + "')}], userVerification: '" + std::string(verification) +
                           "'}});"
                           "return {cred: a.id, client: b64u(a.response.clientDataJSON),"
                           "auth: b64u(a.response.authenticatorData), sig: b64u(a.response.signature)}; })()";
    auto got = page_.devtools->evaluate(page_.session, js);
    EXPECT_TRUE(got) << got.message();
    if (!got) return {};
    return {(*got)["cred"], (*got)["client"], (*got)["auth"], (*got)["sig"]};
  }

  std::string open_command(const std::string& nonce) const {
    return json{{"v", 1},
                {"host", host_},
                {"action", "open"},
                {"nonce", nonce},
                {"exp", static_cast<int64_t>(unix_time_s()) + 300},
                {"arg", fleet_open_grant_digest("viewer secret")}}
        .dump();
  }

  testing::ScopedEnv base_env_{"QUELT_BASE", std::nullopt};
  testing::ConfigEnv env_;
  testing::TempDir dir_;
  Site site_;
  std::optional<testing::Chromium> browser_;
  testing::DevToolsPage page_;
  std::string authenticator_;
  std::string host_;
};

TEST_F(FleetPasskeyChromium, AnOpenerLetsTheViewerInOnceAndOnlyWhenVerified) {
  std::filesystem::create_directories(env_.config() / "fleet");
  auto manage = fleet_manage_begin();
  ASSERT_TRUE(manage) << manage.message();
  const std::string manager = create_and_enroll("manager", *manage, "quelt-manage-v1");
  auto open = fleet_open_begin();
  ASSERT_TRUE(open) << open.message();
  const std::string opener = create_and_enroll("opener", *open, "quelt-open-v1");
  ASSERT_FALSE(opener.empty() || manager.empty());
  EXPECT_EQ(fleet_openers_load().size(), 1u);

  const std::string cmd = open_command("n-1");
  auto outcome = fleet_run_command(cmd, sign(cmd, opener), actions_);
  EXPECT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(outcome.message, "Let in. Go back to the Quelt app.");
  EXPECT_TRUE(actions_.grants->take("viewer secret"));
  outcome = fleet_run_command(cmd, sign(cmd, opener), actions_);
  EXPECT_EQ(outcome.message, "that command was already run");

  const std::string by_manager = open_command("n-2");
  outcome = fleet_run_command(by_manager, sign(by_manager, manager), actions_);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "that passkey isn't pinned on this computer");

  ASSERT_TRUE(call("WebAuthn.setUserVerified", {{"authenticatorId", authenticator_}, {"isUserVerified", false}}));
  const std::string unverified = open_command("n-3");
  outcome = fleet_run_command(unverified, sign(unverified, opener, "discouraged"), actions_);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, "the passkey wasn't verified by you (fingerprint, face or PIN)");
  EXPECT_FALSE(actions_.grants->take("viewer secret"));
}

}  // namespace
}  // namespace quelt
