// Handlers that get their input read into a record before they run: JSON
// bodies, form bodies and query strings. A request that doesn't fit gets the
// reader's refusal (415, 400 or 422 with its text) and the handler never runs.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "messages/http_body.h"
#include "web/router.h"

namespace quelt::web {

inline Response refusal_response(const messages::HttpRefusal& r) { return Response::text(r.status, r.text); }

template <class T, class F>
Handler with_json_body(F fn) {
  return [fn = std::move(fn)](Request request, Reply reply) {
    auto in = messages::read_json_body<T>(request.header("Content-Type").value_or(""), request.body);
    if (!in.ok()) return reply(refusal_response(in.refusal));
    fn(std::move(request), std::move(*in.value), std::move(reply));
  };
}

template <class T, class F>
Handler with_form_body(F fn) {
  return [fn = std::move(fn)](Request request, Reply reply) {
    auto in = messages::read_form_body<T>(request.header("Content-Type").value_or(""), request.body);
    if (!in.ok()) return reply(refusal_response(in.refusal));
    fn(std::move(request), std::move(*in.value), std::move(reply));
  };
}

template <class T, class F>
Handler with_query(F fn) {
  return [fn = std::move(fn)](Request request, Reply reply) {
    auto in = messages::read_query<T>(request.query);
    if (!in.ok()) return reply(refusal_response(in.refusal));
    fn(std::move(request), std::move(*in.value), std::move(reply));
  };
}

// The free key-value record of a form body.
template <class F>
Handler with_form_map(F fn) {
  return [fn = std::move(fn)](Request request, Reply reply) {
    auto in = messages::read_form_map(request.header("Content-Type").value_or(""), request.body);
    if (!in.ok()) return reply(refusal_response(in.refusal));
    fn(std::move(request), std::move(*in.value), std::move(reply));
  };
}

}  // namespace quelt::web
