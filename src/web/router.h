// The route table of the web listener, free of any HTTP library: handlers see
// small request and response records. Path patterns take literal segments,
// `{name}` for one segment and `{*name}` for the rest of the path. Routers
// merge; a fallback answers what no route matches; layers wrap the whole
// table (the last added runs first); guards run on the headers alone, before
// the body is read, outside every layer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt::web {

class BodyStream;
class RawConnection;  // web/stream_io.h

enum Method : uint16_t {
  kGet = 1,
  kHead = 2,
  kPost = 4,
  kPut = 8,
  kDelete = 16,
  kPatch = 32,
  kOptions = 64,
  kOtherMethod = 128,
};
using MethodSet = uint16_t;
inline constexpr MethodSet kAnyMethod = 0xFFFF;

Method method_from(std::string_view name);

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // as sent, "GET"
  std::string target;  // as sent
  std::string path;    // the target's path, "/" when empty
  std::string query;   // after "?", empty when none
  std::vector<Header> headers;
  std::string body;
  std::map<std::string, std::string> params;  // path captures, percent-decoded
  std::string remote;                         // the peer's address
  uint16_t local_port = 0;
  bool tls = false;
  // The body still on the connection, for routes that stream it
  // (RouteOptions::stream_body); `body` stays empty then. Read it before
  // answering, or the connection closes after the answer.
  std::shared_ptr<BodyStream> body_stream;

  // The first header of that name (case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
};

// A body sent in pieces (chunked unless `length` is known). The server calls
// `next` again only after `done` ran; `done` may run on any thread.
class BodyStream {
 public:
  using Piece = Result<std::optional<std::string>>;  // a piece, none at the end, or an error
  virtual ~BodyStream() = default;
  virtual void next(std::function<void(Piece)> done) = 0;
  std::optional<uint64_t> length;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  std::shared_ptr<BodyStream> stream;  // when set, the body is streamed from it
  // Set once the connection must close after this answer.
  bool close = false;
  // A 101 answer switches protocols: its headers go out as they are and
  // the connection (or the write's failure) is handed here once written.
  std::function<void(Result<std::shared_ptr<RawConnection>>)> on_upgrade;

  void set_header(std::string_view name, std::string value);  // replaces
  std::optional<std::string_view> header(std::string_view name) const;

  static Response text(int status, std::string body);  // text/plain; charset=utf-8
  static Response json(int status, std::string body);  // application/json
};

// Called exactly once, from any thread.
using Reply = std::function<void(Response)>;
using Handler = std::function<void(Request, Reply)>;
using Next = std::function<void(Request, Reply)>;
using Layer = std::function<void(Request, Reply, const Next&)>;
// A refusal, or none to go on. Sees the headers only; must not block.
using Guard = std::function<std::optional<Response>(const Request&)>;

// A handler that answers at once.
Handler sync_handler(std::function<Response(const Request&)> fn);

struct RouteOptions {
  // The largest body the route takes; larger ones are answered 413 before
  // the handler runs.
  size_t body_limit = 64 * 1024;
  // The handler gets the body as a stream (Request::body_stream), of any
  // size, instead of `body`.
  bool stream_body = false;
  // Puts the route's own headers on the 413, which is answered without it.
  void (*finish_refusal)(const Request&, Response&) = nullptr;
};

class Router {
 public:
  Router& route(std::string_view pattern, MethodSet methods, Handler handler, RouteOptions options = {});
  Router& get(std::string_view pattern, Handler h, RouteOptions o = {}) {
    return route(pattern, kGet, std::move(h), o);
  }
  Router& post(std::string_view pattern, Handler h, RouteOptions o = {}) {
    return route(pattern, kPost, std::move(h), o);
  }
  Router& put(std::string_view pattern, Handler h, RouteOptions o = {}) {
    return route(pattern, kPut, std::move(h), o);
  }
  Router& del(std::string_view pattern, Handler h, RouteOptions o = {}) {
    return route(pattern, kDelete, std::move(h), o);
  }
  // Takes every route of `other`; its fallback and layers are dropped.
  Router& merge(Router other);
  Router& fallback(Handler handler, RouteOptions options = {});
  Router& layer(Layer layer);
  Router& guard(Guard guard);

  // The first mistake made while building (a bad pattern, a route twice).
  const std::optional<std::string>& problem() const { return problem_; }
  size_t route_count() const { return routes_.size(); }

  struct Route {
    std::vector<std::string> segments;
    MethodSet methods = 0;
    Handler handler;
    RouteOptions options;
    std::string pattern;
    Handler layered;  // the handler inside every layer, made once the table is finished
  };

 private:
  friend class Service;
  std::vector<Route> routes_;
  std::optional<Route> fallback_;
  std::vector<Layer> layers_;
  std::vector<Guard> guards_;
  std::optional<std::string> problem_;
};

// A finished router as the server runs it; shared by every listener.
class Service {
 public:
  static Result<std::shared_ptr<const Service>> build(Router router);
  Service() = default;
  // The layered handlers point into this table's own layers.
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Header stage: the guards' refusal, if any.
  std::optional<Response> check(const Request& request) const;

  struct Match {
    const Handler* handler = nullptr;  // null: answer `early`
    std::map<std::string, std::string> params;
    size_t body_limit = 0;
    bool stream_body = false;
    std::optional<Response> early;  // 404 or 405 without a handler
    void (*finish_refusal)(const Request&, Response&) = nullptr;
    const Handler* layered = nullptr;  // `handler` inside the layers, when the table made it
  };
  Match match(std::string_view method, std::string_view path) const;

  // Runs the layers and the handler of `match` for a request with its body.
  void dispatch(Request request, Match match, Reply reply) const;

  // Header check, match and dispatch for a request already in memory.
  void handle(Request request, Reply reply) const;

 private:
  Router router_;
};

// The 413 answer for a body past its route's limit.
Response body_too_large();
// The same for a body past the limit of the route `match` found.
Response body_too_large(const Request& request, const Service::Match& match);

}  // namespace quelt::web
