// The web listener over real HTTP: curl against a server on loopback.
#include "web/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/atomic_file.h"
#include "base/runtime.h"
#include "json/declare.h"
#include "messages/query.h"
#include "settings/test_env.h"
#include "web/assembly.h"
#include "web/body.h"
#include "web/identity.h"
#include "web/origin.h"

namespace quelt::web {

struct Probe {
  std::string name;
  uint64_t count = 0;
};
QUELT_JSON_DECLARE(Probe);
QUELT_JSON_RECORD(Probe, QUELT_F(name), QUELT_F(count));

namespace {

std::unique_ptr<quelt::Runtime> test_runtime(unsigned threads) {
  auto runtime = quelt::Runtime::build(threads);
  EXPECT_TRUE(runtime.ok()) << runtime.message();
  return runtime ? std::move(*runtime) : nullptr;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct CurlResult {
  int status = 0;
  std::string headers;
  std::string body;
  std::optional<std::string> header(const std::string& name) const {
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon);
      if (strcasecmp(key.c_str(), name.c_str()) == 0) {
        size_t v = line.find_first_not_of(' ', colon + 1);
        return v == std::string::npos ? "" : line.substr(v);
      }
    }
    return std::nullopt;
  }
};

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    origin_reset_for_tests();
    std::filesystem::create_directories(web_dir());
    std::ofstream(web_dir() / "index.html") << "<!doctype html><title>client</title>";
    std::filesystem::create_directories(web_dir() / "sub");
    std::ofstream(web_dir() / "sub" / "index.html") << "sub page";
    big_.assign(200000, 'x');
    for (size_t i = 0; i < big_.size(); i += 7) big_[i] = static_cast<char>('a' + i % 26);
    std::ofstream(web_dir() / "big.bin", std::ios::binary) << big_;
  }
  void TearDown() override {
    runtime_.reset();
    origin_reset_for_tests();
  }

  std::filesystem::path web_dir() const { return files_ / "web"; }

  WebRouterOptions options() {
    WebRouterOptions o;
    o.web_dir = web_dir();
    auto cfg = std::make_shared<ConfigJsonState>();
    cfg->web_dir = web_dir();
    cfg->wt_port = 4433;
    cfg->macs = [] { return std::vector<std::string>{"aa:bb:cc:dd:ee:ff"}; };
    cfg->signin = [] { return SignInOffers{sso_configured(), false}; };
    config_ = cfg;
    o.config = cfg;
    Router test;
    test.post("/probe", with_json_body<Probe>([this](Request, Probe p, Reply reply) {
                ++probe_runs_;
                reply(Response::json(200, "{\"name\":\"" + p.name + "\",\"count\":" + std::to_string(p.count) + "}"));
              }),
              RouteOptions{256, false, [](const Request& request, Response& r) {
                             r.set_header("X-Refused-For", std::string(request.header("x-caller").value_or("")));
                           }});
    test.post("/switch",
              with_form_body<messages::query::TestSwitch>([](Request, messages::query::TestSwitch v, Reply reply) {
                reply(Response::text(200, v.on ? "on" : "off"));
              }));
    test.get("/corrupt", with_query<messages::query::TestDrop>([](Request, messages::query::TestDrop v, Reply reply) {
               reply(Response::text(200, std::to_string(v.frames)));
             }));
    test.post("/token", with_form_map([](Request, std::map<std::string, std::string> m, Reply reply) {
                reply(Response::text(200, m["grant_type"]));
              }));
    test.get("/stream", [](Request, Reply reply) {
      // Pieces come from another thread, as a zip writer's would.
      struct Pieces : BodyStream {
        int n = 0;
        void next(std::function<void(Piece)> done) override {
          int i = n++;
          std::thread([i, done = std::move(done)] {
            if (i < 5) {
              done(std::optional<std::string>("piece" + std::to_string(i) + ";"));
            } else {
              done(std::optional<std::string>());
            }
          }).detach();
        }
      };
      Response r;
      r.headers.push_back({"Content-Type", "text/plain"});
      r.headers.push_back({"Cache-Control", "max-age=60"});
      r.stream = std::make_shared<Pieces>();
      reply(std::move(r));
    });
    test.get("/broken-stream", [](Request, Reply reply) {
      struct Broken : BodyStream {
        int n = 0;
        void next(std::function<void(Piece)> done) override {
          if (n++ == 0) {
            done(std::optional<std::string>("start"));
          } else {
            done(make_error("disk gone"));
          }
        }
      };
      Response r;
      r.stream = std::make_shared<Broken>();
      reply(std::move(r));
    });
    o.test_router = std::move(test);
    return o;
  }

  // Starts serving on an ephemeral loopback port; returns the port.
  uint16_t start(WebRouterOptions o, std::optional<std::pair<std::filesystem::path, std::filesystem::path>> tls = {}) {
    auto service = web_router_build(std::move(o));
    EXPECT_TRUE(service) << service.message();
    auto sockets = tcp_listen_all({"127.0.0.1"}, 0);
    EXPECT_EQ(sockets.error, 0) << sockets.message;
    uint16_t port = sockets.sockets.at(0).port();
    if (!runtime_) runtime_ = test_runtime(2);
    WebListeners l;
    l.main_listeners = std::move(sockets.sockets);
    l.cert_files = std::move(tls);
    auto r = web_listeners_start(runtime_->context(), *service, std::move(l));
    EXPECT_TRUE(r) << r.message();
    return port;
  }

  CurlResult curl(const std::vector<std::string>& args) {
    auto hdr = files_ / "headers";
    auto body = files_ / "body";
    std::filesystem::remove(hdr);
    std::filesystem::remove(body);
    std::string cmd = "curl -s --noproxy '*' --max-time 10 -D " + shell_quote(hdr.string()) + " -o " +
                      shell_quote(body.string()) + " -w '%{http_code}'";
    for (const auto& a : args) cmd += " " + shell_quote(a);
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[16] = {};
    size_t n = p ? fread(buf, 1, sizeof buf - 1, p) : 0;
    if (p) ::pclose(p);
    CurlResult r;
    r.status = std::atoi(std::string(buf, n).c_str());
    r.headers = slurp(hdr);
    r.body = slurp(body);
    return r;
  }

  std::string url(uint16_t port, const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

  testing::SettingsEnv env_;
  testing::TempDir files_;
  std::string big_;
  std::shared_ptr<ConfigJsonState> config_;
  std::atomic<int> probe_runs_{0};
  std::unique_ptr<quelt::Runtime> runtime_;
};

TEST_F(WebServerTest, HostAndOriginMatrix) {
  env_.write_settings(R"({"allowed_hosts": [".corp.test"], "allowed_origins": ["https://App.Partner.test/"]})");
  uint16_t port = start(options());
  std::string p = std::to_string(port);
  struct Case {
    std::string host;    // empty: curl's own (127.0.0.1:port)
    std::string origin;  // empty: none
    std::string path;
    int status;
    std::string body_start;
  } cases[] = {
      {"", "", "/config.json", 200, "{\"wtPort\":4433"},
      {"evil.test", "", "/config.json", 403, "Quelt doesn't answer for the host \"evil.test\": "},
      {"evil.test", "", "/.well-known/oauth-authorization-server", 403, "Quelt doesn't answer for the host"},
      {"LOCALHOST.:" + p, "", "/config.json", 200, "{"},
      {"[::1]:" + p, "", "/config.json", 200, "{"},
      {"a.corp.test", "", "/config.json", 200, "{"},
      {"desk.local:" + p, "http://desk.local:" + p, "/config.json", 200, "{"},
      {"desk.local", "http://desk.local:" + p, "/config.json", 403,
       "Quelt only takes requests from its own pages, not from http://desk.local:" + p + ". "},
      {"desk.local", "https://app.partner.test", "/config.json", 200, "{"},
      {"desk.local", "https://Elsewhere.Test", "/oauth/token", 404, ""},
      {"desk.local", "https://Elsewhere.Test", "/oauth/token/", 403,
       "Quelt only takes requests from its own pages, not from https://Elsewhere.Test. To let that site call this "
       "computer, run `quelt config allowed-origins https://Elsewhere.Test` on it."},
      {"desk.local", "null", "/", 403, "Quelt only takes requests from its own pages, not from null."},
      {"desk.local", "http://localhost:6274", "/mcp", 404, ""},
      {"desk.local", "http://localhost:6274", "/mcp/", 403, "Quelt only takes"},
      {"d\xc3\xa9sk", "", "/", 403, "Quelt doesn't answer for the host \"\": "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    if (!c.host.empty()) args.insert(args.end(), {"-H", "Host: " + c.host});
    if (!c.origin.empty()) args.insert(args.end(), {"-H", "Origin: " + c.origin});
    args.push_back("--path-as-is");
    args.push_back(url(port, c.path));
    CurlResult r = curl(args);
    std::string label = c.host + " | " + c.origin + " | " + c.path;
    EXPECT_EQ(r.status, c.status) << label << ": " << r.body;
    EXPECT_TRUE(r.body.starts_with(c.body_start)) << label << ": " << r.body;
    if (c.status == 403) {
      // Refusals come from outside the no-store layer.
      EXPECT_FALSE(r.header("Cache-Control")) << label;
      EXPECT_EQ(r.header("Content-Type").value_or(""), "text/plain; charset=utf-8") << label;
    } else {
      EXPECT_EQ(r.header("Cache-Control").value_or(""), "no-store") << label;
    }
  }
}

TEST_F(WebServerTest, ConfigJsonKeysOrderAndValues) {
  uint16_t port = start(options());
  CurlResult r = curl({url(port, "/config.json")});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
  auto j = nlohmann::ordered_json::parse(r.body);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"wtPort", "wtHost", "self", "certHash", "version", "macs", "sso", "ldap"}));
  EXPECT_EQ(j["wtPort"], 4433);
  EXPECT_TRUE(j["wtHost"].is_null());
  EXPECT_TRUE(j["certHash"].is_null());
  EXPECT_EQ(j["macs"], nlohmann::ordered_json::array({"aa:bb:cc:dd:ee:ff"}));
  EXPECT_EQ(j["sso"], false);
  EXPECT_EQ(j["ldap"], false);

  // The version is the newest time among the folder's direct entries.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  for (const char* name : {"index.html", "sub", "big.bin"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (web_dir() / name).c_str(), times, 0), 0);
  }
  times[1] = {1800000000, 987654321};
  ASSERT_EQ(::utimensat(AT_FDCWD, (web_dir() / "sub").c_str(), times, 0), 0);
  times[1] = {1900000000, 0};
  ASSERT_EQ(::utimensat(AT_FDCWD, (web_dir() / "sub" / "index.html").c_str(), times, 0), 0);  // not counted
  times[1] = {1800000000, 987654321};
  ASSERT_EQ(::utimensat(AT_FDCWD, (web_dir() / "sub").c_str(), times, 0), 0);
  EXPECT_EQ(nlohmann::json::parse(curl({url(port, "/config.json")}).body)["version"], "1800000000987");
}

TEST_F(WebServerTest, ConfigJsonCarriesTheSignedIdentity) {
  testing::ScopedEnv support("QUELT_SUPPORT", std::nullopt);
  env_.write_settings(R"({"ldap_url": "ldaps://dir.example", "ldap_base_dn": "dc=example"})");
  WebRouterOptions o = options();
  auto cfg = config_json_state(web_dir(), 4433, std::string("wt.example"), std::nullopt, false, false);
  std::atomic<int> renewals{0};
  cfg->cert_hash = [&renewals](std::function<void(CertHash)> done) {
    // The renewal check answers later, from another thread.
    ++renewals;
    std::thread([done = std::move(done)] {
      CertHash h{};
      h.fill(0x5A);
      done(h);
    }).detach();
  };
  o.config = cfg;
  uint16_t port = start(std::move(o));
  CurlResult r = curl({url(port, "/config.json")});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(renewals, 1);
  auto read = host_identity_read(r.body);
  ASSERT_TRUE(read) << read.message() << ": " << r.body;
  ASSERT_TRUE(read->cert_hash);
  EXPECT_EQ((*read->cert_hash)[0], 0x5A);
  ASSERT_TRUE(read->identity) << r.body;
  EXPECT_EQ(read->wt_host.value_or(""), "wt.example");
  auto j = nlohmann::json::parse(r.body);
  EXPECT_EQ(j["ldap"], true);
  EXPECT_EQ(j["sso"], false);
  EXPECT_TRUE(j["macs"].is_array());
}

// Kept answers never hide a change: each change below shows in the very next
// answer, after requests that answered from what was kept.
TEST_F(WebServerTest, ConfigJsonShowsEachChangeAtTheNextRequest) {
  testing::ScopedEnv support("QUELT_SUPPORT", std::nullopt);
  WebRouterOptions o = options();
  o.config = config_json_state(web_dir(), 4433, std::nullopt, std::nullopt, false, false);
  uint16_t port = start(std::move(o));
  auto config = [&] {
    CurlResult r = curl({url(port, "/config.json")});
    EXPECT_EQ(r.status, 200);
    return nlohmann::json::parse(r.body, nullptr, false);
  };
  std::filesystem::path settings = env_.config() / "settings.json";

  env_.write_settings(R"({"ldap_url": "ldaps://dir.example", "oidc_issuer": "https://idp.example",)"
                      R"( "oidc_client_id": "quelt"})");
  EXPECT_EQ(config()["ldap"], false);
  EXPECT_EQ(config()["ldap"], false);
  // Rewritten in place (the same file), then replaced by another.
  env_.write_settings(R"({"ldap_url": "ldaps://dir.example", "ldap_base_dn": "dc=example", "oidc_issuer":)"
                      R"( "https://idp.example", "oidc_client_id": "quelt"})");
  EXPECT_EQ(config()["ldap"], true);
  EXPECT_EQ(config()["ldap"], true);
  ASSERT_TRUE(write_file_atomic(settings, R"({"oidc_issuer": "https://idp.example", "oidc_client_id": "quelt"})"));
  EXPECT_EQ(config()["ldap"], false);
  // The client secret lives in a file of its own.
  EXPECT_EQ(config()["sso"], false);
  env_.write_config("oidc-secret", "s3cret");
  EXPECT_EQ(config()["sso"], true);

  // The web folder: every change shows in the next version, which is always
  // what a scan of the folder gives.
  auto version = [&] { return config()["version"].get<std::string>(); };
  auto age_all = [&](const std::filesystem::path& dir) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << e.path();
    }
  };
  age_all(web_dir());
  EXPECT_EQ(version(), "1700000000000");
  EXPECT_EQ(version(), "1700000000000");
  std::ofstream(web_dir() / "added.html") << "added";
  EXPECT_EQ(version(), web_dir_version(web_dir()));
  EXPECT_NE(version(), "1700000000000");
  CurlResult added = curl({url(port, "/added.html")});
  EXPECT_EQ(added.status, 200);
  EXPECT_EQ(added.body, "added");

  age_all(web_dir());
  EXPECT_EQ(version(), "1700000000000");
  std::ofstream(web_dir() / "index.html", std::ios::app) << "<p>more";  // in place
  EXPECT_NE(version(), "1700000000000");
  EXPECT_EQ(version(), web_dir_version(web_dir()));

  age_all(web_dir());
  EXPECT_EQ(version(), "1700000000000");
  std::ofstream(web_dir() / "sub" / "deeper.js") << "x";  // the subfolder's time moves
  EXPECT_NE(version(), "1700000000000");
  EXPECT_EQ(version(), web_dir_version(web_dir()));

  // A link's target can change outside the folder: followed at every request.
  std::ofstream(files_ / "outside.txt") << "o";
  std::filesystem::create_symlink(files_ / "outside.txt", web_dir() / "linked.txt");
  age_all(web_dir());
  struct timespec later[2] = {{0, UTIME_OMIT}, {1750000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (files_ / "outside.txt").c_str(), later, 0), 0);
  EXPECT_EQ(version(), "1750000000000");
  later[1] = {1760000000, 0};
  ASSERT_EQ(::utimensat(AT_FDCWD, (files_ / "outside.txt").c_str(), later, 0), 0);
  EXPECT_EQ(version(), "1760000000000");
  std::filesystem::remove(web_dir() / "linked.txt");

  // Another folder put in its place.
  age_all(web_dir());
  EXPECT_EQ(version(), "1700000000000");
  std::filesystem::rename(web_dir(), files_ / "web-old");
  std::filesystem::create_directories(web_dir());
  std::ofstream(web_dir() / "index.html") << "new client";
  struct timespec newer[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (web_dir() / "index.html").c_str(), newer, 0), 0);
  EXPECT_EQ(version(), "1600000000000");
  EXPECT_EQ(curl({url(port, "/")}).body, "new client");
  std::filesystem::remove_all(web_dir());
  EXPECT_EQ(version(), "0");
}

// A new certificate is signed for at its first answer.
TEST_F(WebServerTest, ConfigJsonSignsEachNewCertificate) {
  testing::ScopedEnv support("QUELT_SUPPORT", std::nullopt);
  WebRouterOptions o = options();
  auto cfg = config_json_state(web_dir(), 4433, std::nullopt, std::nullopt, false, false);
  std::atomic<uint8_t> fill{1};
  cfg->cert_hash = [&fill](std::function<void(CertHash)> done) {
    CertHash h{};
    h.fill(fill.load());
    done(h);
  };
  o.config = cfg;
  uint16_t port = start(std::move(o));
  for (uint8_t f : {1, 1, 2, 2, 1}) {
    fill = f;
    CurlResult r = curl({url(port, "/config.json")});
    ASSERT_EQ(r.status, 200);
    auto read = host_identity_read(r.body);
    ASSERT_TRUE(read) << read.message() << ": " << r.body;
    ASSERT_TRUE(read->cert_hash);
    EXPECT_EQ((*read->cert_hash)[0], f);
    EXPECT_TRUE(read->identity) << r.body;
  }
}

TEST(ConfigJson, HashHostAndEmptyFolder) {
  testing::TempDir dir;
  ConfigJsonState s;
  s.web_dir = dir / "missing";
  s.wt_port = 4440;
  s.wt_host = "desk.tn7.ts.net";
  CertHash h{};
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(i * 8);
  auto j = nlohmann::ordered_json::parse(config_json_body(s, h));
  EXPECT_EQ(j["wtHost"], "desk.tn7.ts.net");
  ASSERT_EQ(j["certHash"].size(), 32u);
  EXPECT_EQ(j["certHash"][31], 248);
  EXPECT_EQ(j["version"], "0");
  EXPECT_EQ(j["macs"], nlohmann::ordered_json::array());
  std::filesystem::create_directories(dir / "empty");
  EXPECT_EQ(web_dir_version(dir / "empty"), "0");
}

// The offers' files are named by the environment: another configuration
// folder named is read at the next call.
TEST(ConfigJson, SignInOffersFollowTheFolderNamed) {
  const std::string ldap = R"({"ldap_url": "ldaps://dir.example", "ldap_base_dn": "dc=example"})";
  testing::SettingsEnv a;
  a.write_settings(ldap);
  EXPECT_TRUE(signin_offers().ldap);
  EXPECT_TRUE(signin_offers().ldap);
  {
    testing::SettingsEnv b;
    EXPECT_FALSE(signin_offers().ldap);
    b.write_settings(ldap);
    EXPECT_TRUE(signin_offers().ldap);
    b.write_settings("{}");
    EXPECT_FALSE(signin_offers().ldap);
  }
  EXPECT_TRUE(signin_offers().ldap);
}

TEST_F(WebServerTest, StaticClientFilesAndPaths) {
  uint16_t port = start(options());
  CurlResult root = curl({url(port, "/")});
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, "<!doctype html><title>client</title>");
  EXPECT_EQ(root.header("Content-Type").value_or(""), "text/html");
  EXPECT_EQ(root.header("Cache-Control").value_or(""), "no-store");

  CurlResult sub = curl({url(port, "/sub")});
  EXPECT_EQ(sub.status, 307);
  EXPECT_EQ(sub.header("Location").value_or(""), "/sub/");
  EXPECT_EQ(curl({url(port, "/sub/")}).body, "sub page");

  CurlResult big = curl({url(port, "/big.bin")});
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.header("Content-Length").value_or(""), "200000");
  EXPECT_TRUE(big.body == big_);

  for (const char* path : {"/../etc/passwd", "/sub/../../etc/passwd", "/%2e%2e/etc/passwd", "/nothing.js"}) {
    EXPECT_EQ(curl({"--path-as-is", url(port, path)}).status, 404) << path;
  }
  EXPECT_EQ(curl({"-X", "DELETE", url(port, "/index.html")}).status, 405);
  CurlResult head = curl({"-I", url(port, "/big.bin")});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length").value_or(""), "200000");
  // With -I curl writes the headers where the body would go: no payload follows them.
  EXPECT_EQ(head.body, head.headers);
}

TEST_F(WebServerTest, ChunkedStreamsAndCutBodies) {
  uint16_t port = start(options());
  CurlResult r = curl({url(port, "/stream")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "piece0;piece1;piece2;piece3;piece4;");
  EXPECT_EQ(r.header("Transfer-Encoding").value_or(""), "chunked");
  EXPECT_EQ(r.header("Cache-Control").value_or(""), "no-store");  // the handler's value is replaced
  // A source that fails mid-way cuts the answer: curl sees an incomplete transfer, not a whole body.
  std::string cmd = "curl -s --noproxy '*' --max-time 10 -o /dev/null " + url(port, "/broken-stream");
  int rc = std::system(cmd.c_str());
  EXPECT_NE(WEXITSTATUS(rc), 0);
}

TEST_F(WebServerTest, JsonBodyRefusalsAndSizeLimit) {
  uint16_t port = start(options());
  auto post = [&](const std::string& type, const std::string& body) {
    std::vector<std::string> args{"-X", "POST", "--data-binary", body, url(port, "/probe")};
    if (!type.empty()) args.insert(args.begin(), {"-H", "Content-Type: " + type});
    return curl(args);
  };
  CurlResult ok = post("application/json", R"({"name":"a","count":3,"extra":[1]})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"name":"a","count":3})");
  EXPECT_EQ(post("application/merge-patch+json", R"({"name":"a","count":1})").status, 200);

  CurlResult plain = post("text/plain", R"({"name":"a","count":3})");
  EXPECT_EQ(plain.status, 415);
  EXPECT_EQ(plain.body, "Expected request with `Content-Type: application/json`");

  CurlResult bad = post("application/json", R"({"name":"a",)");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.body.starts_with("Failed to parse the request body as JSON: ")) << bad.body;

  CurlResult missing = post("application/json", R"({"name":"a"})");
  EXPECT_EQ(missing.status, 422);
  EXPECT_TRUE(
      missing.body.starts_with("Failed to deserialize the JSON body into the target type: missing field `count`"))
      << missing.body;
  CurlResult negative = post("application/json", R"({"name":"a","count":-1})");
  EXPECT_EQ(negative.status, 422);

  int runs = probe_runs_;
  // The route finishes the 413 from the request's headers, whether the
  // length was declared or found while reading.
  CurlResult large = curl({"-H", "X-Caller: a", "-H", "Content-Type: application/json", "-X", "POST", "--data-binary",
                           R"({"name":")" + std::string(300, 'x') + R"(","count":1})", url(port, "/probe")});
  EXPECT_EQ(large.status, 413);
  EXPECT_EQ(large.header("X-Refused-For").value_or("-"), "a");
  // Chunked uploads carry no length up front; the limit still holds.
  CurlResult chunked =
      curl({"-H", "X-Caller: b", "-H", "Content-Type: application/json", "-H", "Transfer-Encoding: chunked", "-X",
            "POST", "--data-binary", R"({"name":")" + std::string(300, 'y') + R"(","count":1})", url(port, "/probe")});
  EXPECT_EQ(chunked.status, 413);
  EXPECT_EQ(chunked.header("X-Refused-For").value_or("-"), "b");
  EXPECT_EQ(probe_runs_, runs);
  // A route without a body gets none.
  EXPECT_EQ(curl({"-X", "POST", "--data-binary", "abc", url(port, "/nothing")}).status, 413);
}

TEST_F(WebServerTest, FormBodiesAndQueryStrings) {
  uint16_t port = start(options());
  const std::string form = "Content-Type: application/x-www-form-urlencoded";
  EXPECT_EQ(curl({"-H", form, "--data-binary", "on=true", url(port, "/switch")}).body, "on");
  CurlResult yes = curl({"-H", form, "--data-binary", "on=yes", url(port, "/switch")});
  EXPECT_EQ(yes.status, 422);
  EXPECT_TRUE(yes.body.starts_with("Failed to deserialize form body: ")) << yes.body;
  CurlResult json = curl({"-H", "Content-Type: application/json", "--data-binary", "on=true", url(port, "/switch")});
  EXPECT_EQ(json.status, 415);
  EXPECT_EQ(json.body, "Form requests must have `Content-Type: application/x-www-form-urlencoded`");

  EXPECT_EQ(curl({url(port, "/corrupt?frames=4294967295")}).body, "4294967295");
  CurlResult over = curl({url(port, "/corrupt?frames=4294967296")});
  EXPECT_EQ(over.status, 400);
  EXPECT_TRUE(over.body.starts_with("Failed to deserialize query string: ")) << over.body;
  EXPECT_EQ(curl({url(port, "/corrupt")}).status, 400);

  EXPECT_EQ(curl({"-H", form, "--data-binary", "grant_type=a&grant_type=refresh_token", url(port, "/token")}).body,
            "refresh_token");
}

TEST_F(WebServerTest, RefusedRequestsNeverReachTheHandler) {
  uint16_t port = start(options());
  int runs = probe_runs_;
  CurlResult r = curl({"-H", "Host: evil.test", "-H", "Content-Type: application/json", "--data-binary",
                       R"({"name":"a","count":1})", url(port, "/probe")});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(probe_runs_, runs);
}

TEST_F(WebServerTest, PortFallbackServesOnTheNextPort) {
  // Hold a port, pick from it, and reach the server on the one after.
  auto probe = tcp_listen_all({"127.0.0.1"}, 0);
  uint16_t base = probe.sockets.at(0).port();
  auto picked = tcp_port_pick(std::vector<std::string>{"127.0.0.1"}, base);
  ASSERT_TRUE(picked) << picked.message();
  uint16_t got = picked->at(0).port();
  EXPECT_GT(got, base);
  auto service = web_router_build(options());
  ASSERT_TRUE(service);
  runtime_ = test_runtime(2);
  WebListeners l;
  l.main_listeners = std::move(*picked);
  ASSERT_TRUE(web_listeners_start(runtime_->context(), *service, std::move(l)));
  EXPECT_EQ(curl({url(got, "/config.json")}).status, 200);
  EXPECT_EQ(curl({"--max-time", "2", url(base, "/config.json")}).status, 0);  // held, never served
}

TEST_F(WebServerTest, HttpsWithAGeneratedCertificate) {
  auto cert = files_ / "server.crt";
  auto key = files_ / "server.key";
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost "
      "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
      shell_quote(key.string()) + " -out " + shell_quote(cert.string()) + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  uint16_t port = start(options(), std::make_pair(cert, key));
  std::string base = "https://127.0.0.1:" + std::to_string(port);
  CurlResult r = curl({"--cacert", cert.string(), base + "/config.json"});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.starts_with("{\"wtPort\":4433")) << r.body;
  CurlResult big = curl({"--cacert", cert.string(), base + "/big.bin"});
  EXPECT_TRUE(big.body == big_);
  // Plain HTTP on the TLS listener gets nothing useful.
  EXPECT_NE(curl({"--max-time", "3", url(port, "/config.json")}).status, 200);

  // A key that doesn't belong to the certificate is refused at start.
  auto other_key = files_ / "other.key";
  ASSERT_EQ(std::system(("openssl ecparam -name prime256v1 -genkey -noout -out " + shell_quote(other_key.string()) +
                         " 2>/dev/null")
                            .c_str()),
            0);
  auto mismatch = tls_config_load(cert, other_key);
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.message().find(other_key.string()), std::string::npos) << mismatch.message();
}

TEST_F(WebServerTest, NoWebListenerAndNameOfAGivenCertificate) {
  auto service = web_router_build(options());
  ASSERT_TRUE(service);
  runtime_ = test_runtime(1);
  auto r = web_listeners_start(runtime_->context(), *service, WebListeners{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "no web listener");
  EXPECT_EQ(cert_name_for("/c/desk.tn7.ts.net.crt", std::nullopt).value_or(""), "desk.tn7.ts.net");
  EXPECT_EQ(cert_name_for("/c/desk.tn7.ts.net.crt", "wt.example").value_or(""), "wt.example");
  EXPECT_FALSE(cert_name_for("/c/server.crt", std::nullopt));
}

TEST_F(WebServerTest, SigninHostServesNoFeatureRoutes) {
  WebRouterOptions o = options();
  o.signin_host = true;
  o.features.files_raw = sync_handler([](const Request&) { return Response::text(200, "files"); });
  uint16_t port = start(std::move(o));
  EXPECT_EQ(curl({url(port, "/files/raw")}).status, 404);
  EXPECT_EQ(curl({url(port, "/config.json")}).status, 200);

  WebRouterOptions full = options();
  full.features.files_raw = sync_handler([](const Request&) { return Response::text(200, "files"); });
  uint16_t port2 = start(std::move(full));
  EXPECT_EQ(curl({url(port2, "/files/raw")}).body, "files");
}

}  // namespace
}  // namespace quelt::web
