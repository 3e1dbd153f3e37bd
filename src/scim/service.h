// How every SCIM request runs, in this order: what the route reads (query,
// path, body) refused by the web server when it doesn't fit; the bearer
// check; the body parsed as JSON; then, for a change, the directory lock,
// load, change, save, follow-up and answer, one change at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/job_worker.h"
#include "base/result.h"
#include "base/text.h"
#include "directory/store.h"
#include "scim/attributes.h"
#include "scim/filter.h"
#include "web/router.h"

namespace quelt::scim {

// What a change step made of the loaded directory.
struct ChangeOutcome {
  web::Response answer;
  bool save = true;                  // false: a refusal, nothing is written
  std::function<void()> after_save;  // follow-up work once the file is written
  // Work before the file is written: access taken away goes first, so that
  // a host that dies in between leaves the person in with no pass, which
  // the identity provider's retry completes, never out with one.
  std::function<void()> before_save;
};

inline ChangeOutcome change_refused(web::Response answer) { return {std::move(answer), false, {}, {}}; }
inline ChangeOutcome change_saved(web::Response answer, std::function<void()> after_save = {}) {
  return {std::move(answer), true, std::move(after_save), {}};
}
inline ChangeOutcome change_revoking_first(web::Response answer, std::function<void()> revoke) {
  return {std::move(answer), true, {}, std::move(revoke)};
}

using ChangeStep = std::function<ChangeOutcome(directory::Directory&)>;

// One service's changes: they run on its "quelt-scim" thread, one at a time
// in the order they came, never blocking a network thread, each holding the
// directory's file lock (directory.lock) from its load to its save, so that
// another service or process changing the file waits its turn.
class ScimChanges {
 public:
  bool post(std::function<void()> job) { return worker_.post(std::move(job)); }

 private:
  JobWorker worker_{"quelt-scim"};
};
using Changes = std::shared_ptr<ScimChanges>;

// A file that exists but can't be read or parsed refuses every change with
// 500 and stays as it is; a failed save (or lock) answers 500 and does no
// follow-up work. A step that throws answers 500 and leaves the lock usable.
void scim_directory_change(ScimChanges& changes, ChangeStep step, web::Reply reply);

// A change to the record that the path's {id} names: 404 with `not_found`
// when there is none, else `step` on the record at that index.
using IndexOf = std::optional<size_t> (*)(const directory::Directory&, const std::string& id);
using RecordStep = std::function<ChangeOutcome(directory::Directory&, size_t index)>;
void scim_record_change(ScimChanges& changes, const web::Request& request, IndexOf index_of, std::string_view not_found,
                        RecordStep step, web::Reply reply);

// Handlers that run after the bearer check, and after the body was parsed.
using BodyHandler = std::function<void(web::Request, Json, web::Reply)>;
web::Handler with_bearer(web::Handler handler);
web::Handler with_bearer_and_body(BodyHandler handler);

// GET of a list: the query read by the web server (400 when it doesn't
// fit), the bearer, the filter (400 when it isn't `attribute eq "value"`),
// then the matching resources of the directory as read now, paged.
using Collect = std::vector<std::string> (*)(const directory::Directory&, const std::optional<ScimFilter>&);
web::Handler scim_list_route(Collect collect);

// GET of one record by the {id} of the path: its resource, or 404 with
// `not_found`.
using Find = std::optional<std::string> (*)(const directory::Directory&, const std::string& id);
web::Handler scim_get_route(Find find, std::string_view not_found);

// The position of the record with exactly that id.
template <class Record>
std::optional<size_t> scim_index_of(const std::vector<Record>& records, const std::string& id) {
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].id == id) return i;
  }
  return std::nullopt;
}

// Whether a record other than the one at `self` already has the name,
// ignoring ASCII case.
template <class Record>
bool scim_name_taken(const std::vector<Record>& records, std::string Record::*name, std::string_view value,
                     std::optional<size_t> self) {
  for (size_t i = 0; i < records.size(); ++i) {
    if (i != self && text::iequals_ascii(records[i].*name, value)) return true;
  }
  return false;
}

// A fresh record id: 16 random bytes as 32 lower-case hexadecimal digits.
Result<std::string> scim_new_id();

}  // namespace quelt::scim
