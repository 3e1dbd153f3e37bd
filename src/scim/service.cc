#include "scim/service.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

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
  // A provider sends changes, not the people it deactivated or removed long
  // ago: a change never starts over from a damaged (or blank) directory,
  // which would let them all in again. It is refused until the owner repairs
  // the file or removes it, which starts the directory anew.
  directory::Directory directory;
  bool blank = true;
  const StoreFile found = store_file_read(path, [&directory, &blank](std::string_view text) -> Result<void> {
    blank = false;
    auto parsed = directory::directory_parse(text);
    if (!parsed) return parsed.error();
    directory = std::move(*parsed);
    return {};
  });
  std::optional<std::string> refused;
  if (found.damaged()) {
    refused = "directory.json can't be used (" + found.problem + ")";
  } else if (found.state == StoreFile::State::kValid && blank && directory::directory_expected(path)) {
    refused = "directory.json is blank, though this computer's accounts are provisioned";
  }
  if (refused) {
    log_warn_limited("scim-unreadable",
                     "scim: " + log_escape(*refused) + "; changes are refused until it is repaired or removed");
    return scim_error(500, *refused + ": repair it or remove it");
  }
  if (found.state == StoreFile::State::kMissing && directory::directory_expected(path)) {
    log_warn_limited("scim-anew", "scim: directory.json is missing: the directory starts anew from this change");
  }

  ChangeOutcome outcome = step(directory);
  if (!outcome.save) return std::move(outcome.answer);
  if (outcome.before_save) outcome.before_save();
  if (auto saved = directory::scim_directory_save(directory); !saved) return scim_error(500, saved.message());
  if (outcome.after_save) outcome.after_save();
  return std::move(outcome.answer);
}

// A read of a directory that can't be used: it answers nothing rather
// than an empty directory.
web::Response unreadable(const Error& e) {
  log_warn_limited("scim-unreadable", "scim: directory.json can't be read (" + log_escape(e.message) + ")");
  return scim_error(500, "directory.json can't be read (" + e.message + ")");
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
        auto directory = directory::directory_read(directory::directory_path());
        if (!directory) return reply(unreadable(directory.error()));
        reply(scim_list_response(collect(*directory, filter), query));
      });
}

web::Handler scim_get_route(Find find, std::string_view not_found) {
  return with_bearer([find, not_found](web::Request request, web::Reply reply) {
    auto directory = directory::directory_read(directory::directory_path());
    if (!directory) return reply(unreadable(directory.error()));
    auto resource = find(*directory, request.params["id"]);
    if (!resource) return reply(scim_error(404, not_found));
    reply(scim_json_response(200, std::move(*resource)));
  });
}

Result<std::string> scim_new_id() { return random_hex(16); }

}  // namespace quelt::scim
