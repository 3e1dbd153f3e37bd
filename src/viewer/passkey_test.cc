#include "viewer/passkey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "json/record.h"
#include "messages/client_msg.h"
#include "messages/server_msg.h"
#include "session/passkey.h"
#include "testing/desktop_bus.h"
#include "testing/temp_dir.h"
#include "viewer/ports.h"

namespace quelt::viewer {
namespace {

using J = nlohmann::ordered_json;

std::string unb64(const J& v) { return base64::decode_either(v.get<std::string>()).value_or("<bad>"); }

// A request as the host writes it and the engine reads it.
messages::Challenge asked(std::string mode, std::string challenge, std::optional<std::string> credential = {}) {
  const messages::Challenge c{std::move(mode), std::move(challenge), "owner", std::move(credential), false};
  auto read = messages::server_msg_from_json(messages::server_msg_json(c));
  EXPECT_TRUE(read && std::holds_alternative<messages::Challenge>(*read)) << messages::server_msg_json(c);
  return read && std::holds_alternative<messages::Challenge>(*read) ? std::get<messages::Challenge>(*read) : c;
}

// An answer as the engine sends it to the host.
J wire(const Result<messages::Response>& answer) {
  return answer ? J::parse(json::to_json(messages::ClientMsg{*answer})) : J();
}

std::string slurp(const std::filesystem::path& p) {
  std::stringstream ss;
  ss << std::ifstream(p).rdbuf();
  return ss.str();
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

struct Store {
  testing::TempDir dir;
  testing::ScopedEnv env{"QUELT_CONFIG_DIR", (dir.path() / "config").string()};
  // Neither a keyring (keys kept for the process only) nor polkit (nobody to ask) here.
  testing::ScopedEnv no_session{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  testing::ScopedEnv no_runtime{"XDG_RUNTIME_DIR", std::nullopt};
  testing::ScopedEnv no_system{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()};
};

const std::atomic<bool> kept{false};

TEST(ViewerPasskeys, MadeThenProvenToTheHostsOwnCheck) {
  Store store;
  const std::string origin = "https://desk.home.arpa:8443";
  auto answer = passkey_answer(origin, "desk", asked("create", "Q2hhbGxlbmdl"), kept);
  ASSERT_TRUE(answer) << answer.message();
  const J made = wire(answer);
  std::vector<std::string> keys;
  for (const auto& [k, v] : made.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"t", "mode", "id", "client_data", "public_key", "algorithm"}));
  EXPECT_EQ(made["algorithm"], -7);
  const std::string id = made["id"];
  EXPECT_EQ(id.size(), 22u);
  EXPECT_EQ(
      unb64(made["client_data"]),
      R"({"type":"webauthn.create","challenge":"Q2hhbGxlbmdl","origin":"https://desk.home.arpa:8443","crossOrigin":false})");
  const std::string spki = unb64(made["public_key"]);
  ASSERT_EQ(spki.size(), 91u);
  EXPECT_EQ(
      base64::encode(spki.substr(0, 26)),
      base64::encode(std::string(
          "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07\x03\x42\x00",
          26)));
  const auto folder = viewer_passkeys_dir();
  EXPECT_EQ(slurp(folder / (id + ".count")), "0");
  EXPECT_EQ(mode_of(folder / (id + ".count")), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  // Without a keyring the private key never goes to disk in clear.
  EXPECT_FALSE(std::filesystem::exists(folder / (id + ".pk8")));

  // Two sign-ins: the host's own assertion check accepts each, counters 1, 2.
  for (uint32_t want : {1u, 2u}) {
    const std::string challenge = "c2lnbi1pbi" + std::to_string(want);
    auto got_answer = passkey_answer(origin, "desk", asked("get", challenge, id), kept);
    ASSERT_TRUE(got_answer) << got_answer.message();
    const J got = wire(got_answer);
    std::vector<std::string> members;
    for (const auto& [k, v] : got.items()) members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"t", "mode", "id", "client_data", "authenticator_data", "signature"}));
    const std::string auth = unb64(got["authenticator_data"]), client = unb64(got["client_data"]);
    ASSERT_EQ(auth.size(), 37u);
    EXPECT_EQ(static_cast<uint8_t>(auth[32]), 0x01);  // present; nobody here can verify the person
    auto counter = session::passkey_assertion_check(bytes(spki.substr(26)), bytes(auth), client,
                                                    bytes(unb64(got["signature"])), challenge);
    ASSERT_TRUE(counter) << counter.message();
    EXPECT_EQ(*counter, want);
    EXPECT_EQ(slurp(folder / (id + ".count")), std::to_string(want));
    // A wrong challenge is refused by the same check.
    EXPECT_FALSE(session::passkey_assertion_check(bytes(spki.substr(26)), bytes(auth), client,
                                                  bytes(unb64(got["signature"])), "c29tZXRoaW5nIGVsc2U"));
  }

  // A counter file that is not a number starts over at 1.
  std::ofstream(folder / (id + ".count")) << "many";
  auto again = passkey_answer(origin, "desk", asked("get", "eA", id), kept);
  ASSERT_TRUE(again);
  EXPECT_EQ(unb64(wire(again)["authenticator_data"]).substr(33), std::string("\0\0\0\1", 4));

  // A host on this same computer counts as confirmed: flags 0x05.
  auto local = passkey_answer("http://localhost:8080", "me", asked("get", "eA", id), kept);
  ASSERT_TRUE(local);
  EXPECT_EQ(static_cast<uint8_t>(unb64(wire(local)["authenticator_data"])[32]), 0x05);

  // Through the engine's port, as the session asks.
  auto port = viewer_passkey_answer(ViewerPorts{{}, {}, viewer_passkey_answerer(), {}}, origin, "desk",
                                    asked("get", "eA", id), nullptr);
  ASSERT_TRUE(port) << port.message();
  EXPECT_EQ(port->id, id);
}

TEST(ViewerPasskeys, RequestsThatCannotBeAnswered) {
  Store store;
  struct Case {
    messages::Challenge request;
    std::string error;
  };
  const std::string unknown = "AAAAAAAAAAAAAAAAAAAAAA";
  for (const Case& c : std::initializer_list<Case>{
           {asked("get", "", unknown), "no challenge"},
           {asked("create", ""), "no challenge"},
           {asked("", "x"), "unknown passkey request"},
           {asked("sign", "x"), "unknown passkey request"},
           {asked("get", "x"), "no credential"},
           {asked("get", "x", "not base64!"), "bad credential"},
           {asked("get", "x", "../../x"), "bad credential"},
           {asked("get", "x", "ab/cd+ef"), "bad credential"},
           {asked("get", "x", unknown), "this computer doesn't have that passkey"},
       }) {
    const std::string text = messages::server_msg_json(c.request);
    auto r = passkey_answer("https://desk", "desk", c.request, kept);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.message(), c.error) << text;
  }
  // Nothing was made for the unknown credential, not even a counter.
  EXPECT_FALSE(std::filesystem::exists(viewer_passkeys_dir() / (unknown + ".count")));
  // A key file that holds no key.
  std::filesystem::create_directories(viewer_passkeys_dir());
  std::ofstream(viewer_passkeys_dir() / "QUJD.pk8") << "not a key";
  auto r = passkey_answer("https://desk", "desk", asked("get", "x", "QUJD"), kept);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "bad key");
  // A sealed one with no keyring to open it.
  std::ofstream(viewer_passkeys_dir() / "QUJD.pk8") << "QDP1" << std::string(40, 'x');
  r = passkey_answer("https://desk", "desk", asked("get", "x", "QUJD"), kept);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "bad key");
}

// Each answer of polkit, checked by the host's own assertion check.
TEST(ViewerPasskeys, ConfirmedThroughPolkit) {
  Store store;
  testing::PrivateBus bus(testing::PrivateBus::Stands::kSystem);
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  auto polkit = std::make_unique<testing::PolkitMock>(bus);
  if (!polkit->running()) GTEST_SKIP() << polkit->reason();
  const std::string origin = "https://desk.home.arpa:8443";

  // Refused (no agent, or not this user): made all the same.
  auto made = passkey_answer(origin, "desk", asked("create", "Yw"), kept);
  ASSERT_TRUE(made) << made.message();
  const std::string id = made->id, point = unb64(wire(made)["public_key"]).substr(26);
  const auto count = viewer_passkeys_dir() / (id + ".count");
  auto sign_in = [&](const std::string& challenge) -> std::optional<uint8_t> {
    auto got = passkey_answer(origin, "desk", asked("get", challenge, id), kept);
    if (!got) return std::nullopt;
    const J w = wire(got);
    const std::string auth = unb64(w["authenticator_data"]);
    auto checked = session::passkey_assertion_check(bytes(point), bytes(auth), unb64(w["client_data"]),
                                                    bytes(unb64(w["signature"])), challenge);
    EXPECT_TRUE(checked) << checked.message();
    return static_cast<uint8_t>(auth[32]);
  };
  EXPECT_EQ(sign_in("cmVmdXNlZA"), 0x01);
  EXPECT_EQ(slurp(count), "1");

  ASSERT_TRUE(polkit->allow(kConfirmAction));
  EXPECT_EQ(sign_in("YWxsb3dlZA"), 0x05);
  EXPECT_EQ(slurp(count), "2");

  ASSERT_TRUE(polkit->dismiss_all());
  auto dismissed = passkey_answer(origin, "desk", asked("get", "ZGlzbWlzc2Vk", id), kept);
  ASSERT_FALSE(dismissed);
  EXPECT_EQ(dismissed.message(), "not confirmed");
  EXPECT_EQ(slurp(count), "2");
  EXPECT_FALSE(passkey_answer(origin, "desk", asked("create", "Yw"), kept));

  // A question nobody answers is withdrawn once its answer isn't wanted.
  polkit.reset();
  polkit = std::make_unique<testing::PolkitMock>(bus);
  ASSERT_TRUE(polkit->running()) << polkit->reason();
  ASSERT_TRUE(polkit->hang(true));
  std::atomic<bool> dropped{false};
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    dropped = true;
  });
  auto hanging = passkey_answer(origin, "desk", asked("get", "aGFuZw", id), dropped);
  later.join();
  ASSERT_FALSE(hanging);
  EXPECT_EQ(hanging.message(), "not confirmed");
  EXPECT_EQ(slurp(count), "2");
  EXPECT_NE(polkit->calls().find("CancelCheckAuthorization"), std::string::npos);
}

// Only this computer's own names count as local, never a name that starts like one.
TEST(ViewerPasskeys, LocalOrigins) {
  for (auto [origin, local] :
       std::initializer_list<std::pair<const char*, bool>>{{"http://localhost", true},
                                                           {"http://localhost:8080", true},
                                                           {"http://127.0.0.1:8080", true},
                                                           {"http://[::1]:8080", true},
                                                           {"http://localhost.example.org:8080", false},
                                                           {"http://localhost@evil.test", false},
                                                           {"http://localhost:80.evil.test", false},
                                                           {"http://localhost:", false},
                                                           {"http://localhostx", false},
                                                           {"https://localhost:8080", false},
                                                           {"http://[::1", false},
                                                           {"http://127.0.0.10", false},
                                                           {"", false}}) {
    EXPECT_EQ(passkey_origin_is_local(origin), local) << origin;
  }
}

TEST(ViewerPasskeys, RelyingPartyIds) {
  for (auto [origin, id] :
       std::initializer_list<std::pair<const char*, const char*>>{{"https://desk.home.arpa:8443", "desk.home.arpa"},
                                                                  {"https://desk.home.arpa/x", "desk.home.arpa"},
                                                                  {"desk.home.arpa:8443/x", "desk.home.arpa"},
                                                                  {"http://localhost", "localhost"},
                                                                  {"", ""}}) {
    EXPECT_EQ(passkey_rp_id_of(origin), id) << origin;
  }
}

}  // namespace
}  // namespace quelt::viewer
