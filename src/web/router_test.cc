#include "web/router.h"

#include <gtest/gtest.h>

namespace quelt::web {
namespace {

Handler named(std::string name) {
  return sync_handler([name](const Request& req) {
    std::string out = name;
    for (const auto& [k, v] : req.params) out += " " + k + "=" + v;
    return Response::text(200, out);
  });
}

Response run(const Service& s, std::string method, std::string path, std::string body = {},
             std::vector<Header> headers = {}) {
  Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.target = req.path;
  req.body = std::move(body);
  req.headers = std::move(headers);
  Response out;
  bool called = false;
  s.handle(std::move(req), [&](Response r) {
    out = std::move(r);
    called = true;
  });
  EXPECT_TRUE(called);
  return out;
}

std::shared_ptr<const Service> build(Router r) {
  auto s = Service::build(std::move(r));
  EXPECT_TRUE(s) << s.message();
  return *s;
}

TEST(Router, PatternsCapturesAndPriority) {
  Router r;
  r.get("/fwd/auth", named("auth"))
      .route("/fwd/{port}", kAnyMethod, named("port"))
      .route("/fwd/{port}/", kAnyMethod, named("port-slash"))
      .route("/fwd/{port}/{*rest}", kAnyMethod, named("rest"))
      .get("/scim/v2/Users/{id}", named("user"));
  auto s = build(std::move(r));
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/fwd/auth", 200, "auth"},
      {"POST", "/fwd/8080", 200, "port port=8080"},
      {"GET", "/fwd/8080/", 200, "port-slash port=8080"},
      {"DELETE", "/fwd/8080/a/b%20c", 200, "rest port=8080 rest=a/b c"},
      {"GET", "/scim/v2/Users/x%2Fy", 200, "user id=x/y"},
      {"GET", "/scim/v2/Users/", 404, ""},
      {"GET", "/fwd", 404, ""},
      {"GET", "/nothing", 404, ""},
  };
  for (const auto& c : cases) {
    Response resp = run(*s, c.method, c.path);
    EXPECT_EQ(resp.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(resp.body, c.body) << c.method << " " << c.path;
  }
}

TEST(Router, MethodsHeadAndFallback) {
  Router r;
  r.get("/config.json", named("config")).post("/log", named("log"));
  auto s = build(std::move(r));
  Response wrong = run(*s, "POST", "/config.json");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.header("Allow").value_or(""), "GET,HEAD");
  EXPECT_EQ(run(*s, "HEAD", "/config.json").body, "config");

  Router f;
  f.get("/a", named("a")).fallback(named("static"));
  auto sf = build(std::move(f));
  EXPECT_EQ(run(*sf, "GET", "/zzz").body, "static");
  EXPECT_EQ(run(*sf, "PUT", "/a").status, 405);

  // A fallback takes its options as a route does: a streamed body too.
  Router streamed;
  RouteOptions any_size{0, true};
  streamed.fallback(named("all"), any_size);
  auto ss = build(std::move(streamed));
  auto m = ss->match("POST", "/anything");
  EXPECT_TRUE(m.stream_body);
  EXPECT_EQ(m.body_limit, 0u);
}

TEST(Router, MergeAndConflicts) {
  Router a, b;
  a.get("/x", named("x"));
  b.get("/y", named("y")).fallback(named("dropped"));
  a.merge(std::move(b));
  auto s = build(std::move(a));
  EXPECT_EQ(run(*s, "GET", "/y").body, "y");
  EXPECT_EQ(run(*s, "GET", "/z").status, 404);  // a merged router's fallback doesn't come along

  Router twice;
  twice.get("/p/{a}", named("1")).route("/p/{b}", kGet | kPost, named("2"));
  EXPECT_FALSE(Service::build(std::move(twice)));
  Router methods_apart;
  methods_apart.get("/p", named("get")).post("/p", named("post"));
  auto s2 = build(std::move(methods_apart));
  EXPECT_EQ(run(*s2, "POST", "/p").body, "post");
  Router bad;
  bad.get("/a/{*rest}/b", named("bad"));
  EXPECT_FALSE(Service::build(std::move(bad)));
}

TEST(Router, LayersRunLastAddedFirstAndGuardsBeforeEverything) {
  std::vector<std::string> order;
  Router r;
  r.get("/x", named("x"));
  r.layer([&](Request q, Reply rep, const Next& next) {
    order.push_back("inner");
    next(std::move(q), [rep, &order](Response resp) {
      order.push_back("inner-out");
      resp.set_header("X-Inner", "1");
      rep(std::move(resp));
    });
  });
  r.layer([&](Request q, Reply rep, const Next& next) {
    order.push_back("outer");
    next(std::move(q), std::move(rep));
  });
  r.guard([](const Request& q) -> std::optional<Response> {
    if (q.header("X-Deny")) return Response::text(403, "no");
    return std::nullopt;
  });
  auto s = build(std::move(r));
  Response ok = run(*s, "GET", "/x");
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner", "inner-out"}));
  EXPECT_EQ(ok.header("X-Inner").value_or(""), "1");
  order.clear();
  Response denied = run(*s, "GET", "/x", "", {{"x-deny", "1"}});
  EXPECT_EQ(denied.status, 403);
  EXPECT_FALSE(denied.header("X-Inner"));
  EXPECT_TRUE(order.empty());
  // 404s pass the layers too.
  EXPECT_EQ(run(*s, "GET", "/missing").header("X-Inner").value_or(""), "1");
}

TEST(Router, BodyLimit) {
  Router r;
  r.post("/small", named("small"), RouteOptions{4});
  r.post("/finished", named("finished"), RouteOptions{4, false, [](const Request& request, Response& answer) {
                                                        answer.set_header("X-Path", request.path);
                                                      }});
  auto s = build(std::move(r));
  EXPECT_EQ(run(*s, "POST", "/small", "1234").status, 200);
  Response big = run(*s, "POST", "/small", "12345");
  EXPECT_EQ(big.status, 413);
  EXPECT_TRUE(big.close);
  EXPECT_FALSE(big.header("X-Path"));
  Response finished = run(*s, "POST", "/finished", "12345");
  EXPECT_EQ(finished.status, 413);
  EXPECT_EQ(finished.header("X-Path").value_or(""), "/finished");
  EXPECT_FALSE(run(*s, "POST", "/finished", "1234").header("X-Path"));
}

}  // namespace
}  // namespace quelt::web
