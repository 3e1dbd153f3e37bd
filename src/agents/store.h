// The agents store `agents.json` in the configuration folder and the one
// road by which it changes: `agents_store_edit` takes the exclusive lock on
// `agents.lock`, reads the file, runs the change, and writes the file back
// through `agents.json.tmp` and a rename only when its compact JSON changed.
// Readers (`agents_store_load_with_policy`) never take the lock; a rename
// never lets them see half a file. A damaged file is never overwritten:
// edits refuse until the owner moves it aside.
//
// A grant's change and its audit line go together: the change asks for its
// line with `agents_store_audit`, and the edit appends it before the store
// is renamed into place; a line that can't be written stops the change. A
// crash may leave a line of a change not made but never a change without
// its line; the next edit, or the host's next start, settles such a line
// with one that says it wasn't done (`agents_store_settle`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "agents/records.h"
#include "base/result.h"

namespace quelt {

// `agents.json` in the configuration folder.
std::filesystem::path agents_json_path();

// The store as stored: a missing file is the empty store (enabled, not
// public); any other read error, or text that is not a valid store, is an
// error. Takes no lock.
Result<oauth::Store> agents_store_load();

// The store as readers see it; never fails. An unreadable or damaged file is
// logged ("agents: can't read <path>: <error>") and read as an empty store
// with `enabled` and `public` false. A managed `agents` policy then sets
// `enabled` to whether its value is "on". Nothing is written back.
oauth::Store agents_store_load_with_policy();

// The locked read-modify-write. `change` gets the stored store (not the
// policy's view); the file is rewritten only when the compact JSON differs
// afterwards. Errors: the folder, the lock, a damaged file ("<path> is
// damaged; move it aside to start over"), the write. The change's work is
// handed back only when the write (if any) succeeded.
Result<void> agents_store_edit_with(const std::function<void(oauth::Store&)>& change);

// The audit line of what an edit's change does to `grant` (app-less, as
// granting and revoking are): appended before that edit's store is written,
// and the edit fails when it can't be; outside an edit, at once.
void agents_store_audit(const oauth::Grant& grant, std::string_view action, std::string_view detail, bool ok = true);

// Follows each "revoked" line of the log's tail whose grant the store still
// holds active (a stop between the line and the store's write) with a line
// that says it wasn't done, once. The edit runs it under its lock; the host at
// its start.
void agents_store_settle(const oauth::Store& store);
void agents_store_settle_at_start();

template <class F>
auto agents_store_edit(F&& change) -> Result<std::invoke_result_t<F&, oauth::Store&>> {
  using R = std::invoke_result_t<F&, oauth::Store&>;
  if constexpr (std::is_void_v<R>) {
    return agents_store_edit_with([&](oauth::Store& s) { change(s); });
  } else {
    std::optional<R> out;
    auto r = agents_store_edit_with([&](oauth::Store& s) { out.emplace(change(s)); });
    if (!r) return r.error();
    return std::move(*out);
  }
}

// Marks a grant revoked and drops its tokens: `revoked` true, no `refresh`,
// empty `access`; `retired` stays so an old refresh token is still known.
void grant_drop_tokens(oauth::Grant& grant);

// Clears `installed` on the client of each "app" grant in `revoked`.
void clients_uninstall_for_revoked(std::vector<oauth::Client>& clients, const std::vector<oauth::Grant>& revoked);

// Inside an edit, before a new client is appended: true when the store holds
// fewer than 200 clients, or after removing the first client that is not
// installed, that no grant names (revoked ones count) and that was created
// more than 3600 s before `now`; false when none can go.
bool agents_store_evict_client(oauth::Store& store, uint64_t now);

// A newly registered client: true when added, false when the store is full.
Result<bool> agents_store_add_client(const oauth::Client& client, uint64_t now);

// An install request of `client_id`: sets `install_requested` on a stored
// client, or appends `client` (room as for adding). True only when this call
// newly recorded the request.
Result<bool> agents_store_request_install(const oauth::Client& client, std::string_view client_id, uint64_t now);

// Revokes the live grant with that id, or every live grant (and clears
// `installed` on every client) without one; one "revoked" audit line with
// `reason` per revoked grant after the edit. The number revoked.
Result<size_t> grants_revoke(const std::optional<std::string>& grant_id, std::string_view reason);

}  // namespace quelt
