#include "scim/service.h"

#include <nlohmann/json.hpp>

#include <exception>

#include "base/lock_file.h"
#include "base/log.h"
#include "base/log_limit.h"
#include "base/store_file.h"
#include "scim/answers.h"
#include "scim/bearer.h"
#include "secrets/random.h"
#include "web/body.h"

namespace quelt::scim {

namespace {

web::Response run_change(const ChangeStep& step) {
  auto lock = LockFile::acquire(lock_path_for(directory::directory_path()));
  if (!lock) return scim_error(500, "directory.json can't be locked (" + lock.message() + ")");
  const auto path = directory::directory_path();
  // A damaged file is kept aside as directory.json.bad and the change starts
  // over from an empty directory, which the identity provider fills again;
  // one that can't even be read is refused.
  directory::Directory directory;  // empty for a missing, blank or damaged file
  const StoreFile found = store_file_read(path, [&directory](std::string_view text) -> Result<void> {
    auto parsed = directory::directory_parse(text);
    if (!parsed) return parsed.error();
    directory = std::move(*parsed);
    return {};
  });
  if (auto made = store_file_make_way(path, "scim", found); !made) {
    log_warn_limited("scim-unreadable", "scim: directory.json can't be read (" + log_escape(made.message()) +
                                            "); changes are refused until it can");
    return scim_error(500, "directory.json can't be read (" + made.message() + ")");
  }

  ChangeOutcome outcome = step(directory);
  if (!outcome.save) return std::move(outcome.answer);
  if (outcome.before_save) outcome.before_save();
  if (auto saved = directory::scim_directory_save(directory); !saved) return scim_error(500, saved.message());
  if (outcome.after_save) outcome.after_save();
  return std::move(outcome.answer);
}

}  // namespace

void scim_directory_change(ScimChanges& changes, ChangeStep step, web::Reply reply) {
  bool posted = changes.post([step = std::move(step), reply]() {
    web::Response answer;
    try {
      answer = run_change(step);
    } catch (const std::exception& e) {
      answer = scim_error(500, e.what());
    }
    reply(std::move(answer));
  });
  if (!posted) reply(scim_error(500, "the directory's worker isn't running"));
}

void scim_record_change(ScimChanges& changes, const web::Request& request, IndexOf index_of, std::string_view not_found,
                        RecordStep step, web::Reply reply) {
  auto id = request.params.find("id");
  scim_directory_change(
      changes,
      [id = id == request.params.end() ? std::string() : id->second, index_of, not_found,
       step = std::move(step)](directory::Directory& d) {
        auto index = index_of(d, id);
        if (!index) return change_refused(scim_error(404, not_found));
        return step(d, *index);
      },
      std::move(reply));
}

web::Handler with_bearer(web::Handler handler) {
  return [handler = std::move(handler)](web::Request request, web::Reply reply) {
    if (auto refusal = scim_check_bearer(request)) return reply(std::move(*refusal));
    handler(std::move(request), std::move(reply));
  };
}

web::Handler with_bearer_and_body(BodyHandler handler) {
  return with_bearer([handler = std::move(handler)](web::Request request, web::Reply reply) {
    auto parsed = scim_parse_json_body(request.body);
    if (auto* refusal = std::get_if<web::Response>(&parsed)) return reply(std::move(*refusal));
    handler(std::move(request), std::move(std::get<Json>(parsed)), std::move(reply));
  });
}

web::Handler scim_list_route(Collect collect) {
  return web::with_query<messages::query::ScimList>(
      [collect](web::Request request, messages::query::ScimList query, web::Reply reply) {
        if (auto refusal = scim_check_bearer(request)) return reply(std::move(*refusal));
        std::optional<ScimFilter> filter;
        if (query.filter) {
          filter = scim_parse_filter(*query.filter);
          if (!filter) return reply(scim_error(400, messages::query::kScimFilterRefusal));
        }
        reply(scim_list_response(collect(directory::scim_directory_load(), filter), query));
      });
}

web::Handler scim_get_route(Find find, std::string_view not_found) {
  return with_bearer([find, not_found](web::Request request, web::Reply reply) {
    auto resource = find(directory::scim_directory_load(), request.params["id"]);
    if (!resource) return reply(scim_error(404, not_found));
    reply(scim_json_response(200, std::move(*resource)));
  });
}

Result<std::string> scim_new_id() { return random_hex(16); }

}  // namespace quelt::scim
