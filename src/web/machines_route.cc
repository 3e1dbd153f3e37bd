#include "web/machines_route.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/atomic_file.h"
#include "base/blocking_pool.h"
#include "settings/groups.h"
#include "tailscale/machines.h"
#include "tailscale/status.h"

namespace quelt::web {

namespace asio = boost::asio;
using tailscale::Json;

namespace {

tailscale::MachinesContext context_of(const MachinesRoutes& s) {
  return tailscale::MachinesContext{s.cache, s.http_port, s.wt_port, s.peers_file};
}

Json groups_json(const std::vector<MachineGroup>& groups) {
  Json out = Json::array();
  for (const auto& g : groups) {
    Json one = Json::object();
    one["name"] = g.name;
    one["machines"] = g.machines;
    out.push_back(std::move(one));
  }
  return out;
}

asio::awaitable<std::string> machines_document(std::shared_ptr<const MachinesRoutes> state) {
  Json doc = Json::object();
  if (auto fixed = tailscale::test_machines_override()) {
    doc["machines"] = std::move(*fixed);
    doc["groups"] = Json::array();
    co_return doc.dump();
  }
  auto building = tailscale::tailnet_machines(context_of(*state));
  Json list = co_await std::move(building);
  doc["machines"] = std::move(list["machines"]);
  auto loading = run_blocking([] { return admin_groups_load(); });
  auto groups = co_await std::move(loading);
  doc["groups"] = groups ? groups_json(*groups) : Json::array();
  co_return doc.dump();
}

// The list's document, or none when it isn't there within the limit. The
// build goes on after the limit and fills the cache for the next request.
asio::awaitable<std::optional<Json>> machines_within(asio::io_context& io,
                                                     std::shared_ptr<const MachinesRoutes> state) {
  using Answer = asio::experimental::concurrent_channel<void(boost::system::error_code, Json)>;
  auto answer = std::make_shared<Answer>(io, 1);
  asio::co_spawn(io, tailscale::tailnet_machines(context_of(*state)), [answer](std::exception_ptr failed, Json doc) {
    if (!failed) answer->try_send(boost::system::error_code{}, std::move(doc));
  });
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(io, kManifestWait);
  auto first = co_await (answer->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                         limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() != 0) co_return std::nullopt;
  auto& got = std::get<0>(first);
  if (std::get<0>(got)) co_return std::nullopt;
  co_return std::move(std::get<1>(got));
}

Response not_found() {
  Response r;
  r.status = 404;
  return r;
}

Json shortcut_for(const Json& entry, uint16_t wt_port) {
  const std::string dns = tailscale::json_text(entry, "dns");
  std::string machine = dns;
  auto port = tailscale::json_uint(tailscale::json_member(entry, "wt_port"));
  if (port && *port != wt_port) machine += ":" + std::to_string(*port);
  Json shortcut = Json::object();
  const Json* name = tailscale::json_member(entry, "name");
  shortcut["name"] = name != nullptr ? *name : Json(nullptr);
  shortcut["url"] = "./?machine=" + machine;
  shortcut["icons"] = Json::array({Json{{"src", "icon-192.png"}, {"sizes", "192x192"}}});
  return shortcut;
}

}  // namespace

std::string manifest_with_shortcuts(Json manifest, const std::optional<Json>& machines, uint16_t wt_port) {
  if (!manifest.is_object()) return manifest.dump();
  Json& shortcuts = manifest["shortcuts"];  // null when the file has none
  const Json* list = machines ? tailscale::json_member(*machines, "machines") : nullptr;
  if (shortcuts.is_array() && list != nullptr && list->is_array()) {
    int added = 0;
    for (const Json& entry : *list) {
      if (added == kManifestShortcuts) break;
      const Json* quelt = tailscale::json_member(entry, "quelt");
      const Json* self = tailscale::json_member(entry, "self");
      if (quelt == nullptr || *quelt != true || (self != nullptr && *self == true)) continue;
      shortcuts.push_back(shortcut_for(entry, wt_port));
      ++added;
    }
  }
  return manifest.dump();
}

Handler machines_handler(asio::io_context& io, std::shared_ptr<const MachinesRoutes> state) {
  return [&io, state](Request, Reply reply) {
    auto answer = [reply = std::move(reply)](std::exception_ptr failed, std::string body) {
      // Never an error: a failure on the way is an empty list.
      if (failed) body = R"({"machines":[],"groups":[]})";
      reply(Response::json(200, std::move(body)));
    };
    asio::co_spawn(io, machines_document(state), std::move(answer));
  };
}

namespace {

asio::awaitable<Response> manifest_answer(asio::io_context& io, std::shared_ptr<const MachinesRoutes> state) {
  auto reading = run_blocking([file = state->web_dir / "manifest.webmanifest"] { return read_file(file); });
  auto read = co_await std::move(reading);
  if (!read || !read->bytes) co_return not_found();
  auto manifest = tailscale::json_value_from_text(*read->bytes);
  if (!manifest) co_return not_found();
  auto waiting = machines_within(io, state);
  auto machines = co_await std::move(waiting);
  Response ok;
  ok.set_header("Content-Type", "application/manifest+json");
  ok.body = manifest_with_shortcuts(std::move(*manifest), machines, state->wt_port);
  co_return ok;
}

}  // namespace

Handler manifest_handler(asio::io_context& io, std::shared_ptr<const MachinesRoutes> state) {
  return [&io, state](Request, Reply reply) {
    auto answer = [reply = std::move(reply)](std::exception_ptr failed, Response response) {
      if (failed) response = not_found();
      reply(std::move(response));
    };
    asio::co_spawn(io, manifest_answer(io, state), std::move(answer));
  };
}

}  // namespace quelt::web
