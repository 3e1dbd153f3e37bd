#include "web/router.h"

#include <algorithm>

#include "base/percent.h"
#include "base/text.h"

namespace quelt::web {
namespace {

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.emplace_back(path.substr(start));
      return out;
    }
    out.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

enum Kind { kLiteral = 0, kParam = 1, kRest = 2 };

Kind kind_of(const std::string& seg) {
  if (seg.size() >= 3 && seg.front() == '{' && seg.back() == '}') return seg[1] == '*' ? kRest : kParam;
  return kLiteral;
}

std::string capture_name(const std::string& seg) {
  return kind_of(seg) == kRest ? seg.substr(2, seg.size() - 3) : seg.substr(1, seg.size() - 2);
}

// The rank of a match (lower is more specific), or none when it does not match.
std::optional<std::vector<int>> match_route(const Router::Route& route, const std::vector<std::string>& path,
                                            std::map<std::string, std::string>* params) {
  std::vector<int> rank;
  const auto& segs = route.segments;
  for (size_t i = 0; i < segs.size(); ++i) {
    Kind k = kind_of(segs[i]);
    if (k == kRest) {
      if (i >= path.size()) return std::nullopt;
      std::string rest;
      for (size_t j = i; j < path.size(); ++j) {
        if (j > i) rest += '/';
        rest += path[j];
      }
      if (rest.empty()) return std::nullopt;
      auto decoded = text::percent_decode(rest);
      if (!decoded) return std::nullopt;
      if (params) (*params)[capture_name(segs[i])] = *decoded;
      rank.push_back(kRest);
      return rank;
    }
    if (i >= path.size()) return std::nullopt;
    if (k == kLiteral) {
      if (segs[i] != path[i]) return std::nullopt;
    } else {
      if (path[i].empty()) return std::nullopt;
      auto decoded = text::percent_decode(path[i]);
      if (!decoded) return std::nullopt;
      if (params) (*params)[capture_name(segs[i])] = *decoded;
    }
    rank.push_back(k);
  }
  if (segs.size() != path.size()) return std::nullopt;
  return rank;
}

std::string allow_text(MethodSet m) {
  static const std::pair<Method, const char*> kNames[] = {{kGet, "GET"},        {kHead, "HEAD"},     {kPost, "POST"},
                                                          {kPut, "PUT"},        {kDelete, "DELETE"}, {kPatch, "PATCH"},
                                                          {kOptions, "OPTIONS"}};
  std::string out;
  for (auto [bit, name] : kNames) {
    if (m & bit) {
      if (!out.empty()) out += ",";
      out += name;
    }
  }
  return out;
}

bool same_shape(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    Kind ka = kind_of(a[i]);
    if (ka != kind_of(b[i])) return false;
    if (ka == kLiteral && a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

Method method_from(std::string_view name) {
  if (name == "GET") return kGet;
  if (name == "HEAD") return kHead;
  if (name == "POST") return kPost;
  if (name == "PUT") return kPut;
  if (name == "DELETE") return kDelete;
  if (name == "PATCH") return kPatch;
  if (name == "OPTIONS") return kOptions;
  return kOtherMethod;
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (text::iequals_ascii(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

void Response::set_header(std::string_view name, std::string value) {
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [&](const Header& h) { return text::iequals_ascii(h.name, name); }),
                headers.end());
  headers.push_back({std::string(name), std::move(value)});
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (text::iequals_ascii(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

Response Response::text(int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
  return r;
}

Response Response::json(int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers.push_back({"Content-Type", "application/json"});
  return r;
}

Response body_too_large() {
  // Clients match this text whole; the route's own limit isn't part of it.
  Response r = Response::text(413, "Failed to buffer the request body: length limit exceeded");
  r.close = true;
  return r;
}

Response body_too_large(const Request& request, const Service::Match& match) {
  Response r = body_too_large();
  if (match.finish_refusal) match.finish_refusal(request, r);
  return r;
}

Handler sync_handler(std::function<Response(const Request&)> fn) {
  return [fn = std::move(fn)](Request request, Reply reply) { reply(fn(request)); };
}

Router& Router::route(std::string_view pattern, MethodSet methods, Handler handler, RouteOptions options) {
  if (pattern.empty() || pattern[0] != '/') {
    if (!problem_) problem_ = "route " + std::string(pattern) + " doesn't begin with /";
    return *this;
  }
  Route r{split_path(pattern), methods, std::move(handler), options, std::string(pattern), {}};
  for (size_t i = 0; i < r.segments.size(); ++i) {
    if (kind_of(r.segments[i]) == kRest && i + 1 != r.segments.size() && !problem_) {
      problem_ = "route " + r.pattern + ": a {*rest} capture must come last";
    }
  }
  for (const auto& existing : routes_) {
    if (same_shape(existing.segments, r.segments) && (existing.methods & methods) && !problem_) {
      problem_ = "route " + r.pattern + " is there twice";
    }
  }
  routes_.push_back(std::move(r));
  return *this;
}

Router& Router::merge(Router other) {
  if (other.problem_ && !problem_) problem_ = other.problem_;
  for (auto& r : other.routes_) route(r.pattern, r.methods, std::move(r.handler), r.options);
  return *this;
}

Router& Router::fallback(Handler handler, RouteOptions options) {
  fallback_ = Route{{}, kAnyMethod, std::move(handler), options, "*", {}};
  return *this;
}

Router& Router::layer(Layer layer) {
  layers_.push_back(std::move(layer));
  return *this;
}

Router& Router::guard(Guard guard) {
  guards_.push_back(std::move(guard));
  return *this;
}

Result<std::shared_ptr<const Service>> Service::build(Router router) {
  if (router.problem_) return make_error(*router.problem_);
  auto s = std::make_shared<Service>();
  s->router_ = std::move(router);
  // Wrapped once here rather than at every request.
  const auto& layers = s->router_.layers_;
  auto wrap = [&layers](Router::Route& r) {
    Next inner = r.handler;
    for (const auto& l : layers) {
      inner = [&l, inner](Request req, Reply rep) { l(std::move(req), std::move(rep), inner); };
    }
    r.layered = std::move(inner);
  };
  for (auto& r : s->router_.routes_) wrap(r);
  if (s->router_.fallback_) wrap(*s->router_.fallback_);
  return std::shared_ptr<const Service>(std::move(s));
}

std::optional<Response> Service::check(const Request& request) const {
  for (const auto& g : router_.guards_) {
    if (auto refusal = g(request)) return refusal;
  }
  return std::nullopt;
}

Service::Match Service::match(std::string_view method, std::string_view path) const {
  Match out;
  std::vector<std::string> segs = split_path(path);
  Method m = method_from(method);
  const Router::Route* best = nullptr;
  std::vector<int> best_rank;
  MethodSet path_methods = 0;
  for (int pass = 0; pass < 2 && !best; ++pass) {
    // HEAD falls back to the GET route of the same path.
    Method want = pass == 0 ? m : (m == kHead ? kGet : Method(0));
    if (want == 0) break;
    for (const auto& r : router_.routes_) {
      auto rank = match_route(r, segs, nullptr);
      if (!rank) continue;
      path_methods |= r.methods;
      if (!(r.methods & want)) continue;
      if (!best || *rank < best_rank) {
        best = &r;
        best_rank = *rank;
      }
    }
  }
  if (best) {
    match_route(*best, segs, &out.params);
    out.handler = &best->handler;
    out.layered = &best->layered;
    out.body_limit = best->options.body_limit;
    out.stream_body = best->options.stream_body;
    out.finish_refusal = best->options.finish_refusal;
    return out;
  }
  if (path_methods) {
    Response r;
    r.status = 405;
    MethodSet allow = path_methods & kGet ? path_methods | kHead : path_methods;
    r.headers.push_back({"Allow", allow_text(allow)});
    out.early = std::move(r);
    return out;
  }
  if (router_.fallback_) {
    out.handler = &router_.fallback_->handler;
    out.layered = &router_.fallback_->layered;
    out.body_limit = router_.fallback_->options.body_limit;
    out.stream_body = router_.fallback_->options.stream_body;
    out.finish_refusal = router_.fallback_->options.finish_refusal;
    return out;
  }
  Response r;
  r.status = 404;
  out.early = std::move(r);
  return out;
}

void Service::dispatch(Request request, Match match, Reply reply) const {
  const auto& layers = router_.layers_;
  if (!match.handler) {
    // Early answers still pass the layers, like any other answer.
    auto early = std::make_shared<Response>(std::move(*match.early));
    Handler answer = [early](Request, Reply r) { r(std::move(*early)); };
    Next inner = answer;
    for (const auto& l : layers) {
      inner = [&l, inner](Request req, Reply rep) { l(std::move(req), std::move(rep), inner); };
    }
    inner(std::move(request), std::move(reply));
    return;
  }
  request.params = std::move(match.params);
  if (match.layered && *match.layered) {
    (*match.layered)(std::move(request), std::move(reply));
    return;
  }
  Next inner = *match.handler;
  for (const auto& l : layers) {
    inner = [&l, inner](Request req, Reply rep) { l(std::move(req), std::move(rep), inner); };
  }
  inner(std::move(request), std::move(reply));
}

void Service::handle(Request request, Reply reply) const {
  if (auto refusal = check(request)) {
    reply(std::move(*refusal));
    return;
  }
  Match m = match(request.method, request.path);
  if (m.handler && request.body.size() > m.body_limit) {
    Response r = body_too_large(request, m);
    dispatch(std::move(request), Match{nullptr, {}, 0, false, std::move(r)}, std::move(reply));
    return;
  }
  dispatch(std::move(request), std::move(m), std::move(reply));
}

}  // namespace quelt::web
