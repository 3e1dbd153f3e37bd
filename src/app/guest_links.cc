#include "app/guest_links.h"

#include <utility>

#include "access/links.h"
#include "access/passes.h"
#include "access/records.h"
#include "base/clock.h"
#include "service/guest_link.h"
#include "state/status.h"

namespace quelt::app {

namespace {

constexpr std::string_view kNotRunning = "Quelt isn't running. Turn it on first.";

}  // namespace

bool tailnet_address(const HostSnapshot& snapshot) {
  if (!snapshot.status || !snapshot.status->url) return false;
  const std::string& url = *snapshot.status->url;
  return url.size() >= 8 && url.starts_with("https://");
}

LinkRequest link_request_from_form(const InviteForm& form, const HostSnapshot& snapshot) {
  LinkRequest r;
  r.seconds = kLinkDurations[form.duration < kLinkDurations.size() ? form.duration : 2].seconds;
  r.scope.view_only = !form.control;
  r.scope.files = form.options.files;
  r.scope.clipboard = form.options.clipboard;
  r.scope.ask = form.options.ask_first;
  r.scope.passkey = form.options.require_passkey;
  r.anywhere = !(tailnet_address(snapshot) && form.options.tailnet_only);
  return r;
}

std::string link_note(uint64_t grant_secs, const Scope& scope) {
  return "Works on one device, within " + format_duration_words(kLinkLifetimeSecs) + ". Gives that device " +
         format_duration_words(grant_secs) + " (" + scope_describe(scope) + ").";
}

Result<MadeLink> link_create_from_app(const LinkRequest& request, uint64_t now) {
  const std::optional<Status> status = status_read();
  if (!status || !status_is_current(status->updated, now) || !status->url) return make_error(std::string(kNotRunning));
  auto link = link_create(*status->url, std::chrono::seconds(request.seconds), request.anywhere, request.scope);
  if (!link) return link.error();
  return MadeLink{link->url, link_note(whole_secs(link->grant), link->scope), token_sha256_hex(link->token)};
}

void guest_link_make(const std::shared_ptr<InviteForm>& form, const HostSnapshot& snapshot,
                     const std::shared_ptr<AppContext>& app, WindowId window, std::function<void()> redraw) {
  if (form->making) return;
  const LinkRequest request = link_request_from_form(*form, snapshot);
  form->making = true;
  redraw();
  std::weak_ptr<InviteForm> weak = form;
  LinkTask task;
  task.make = [request] { return link_create_from_app(request, unix_time_s()); };
  task.clear_in_progress = [weak] {
    if (auto f = weak.lock()) f->making = false;
  };
  task.show = [weak](MadeLink link) {
    if (auto f = weak.lock()) f->made = std::move(link);
  };
  task.redraw = std::move(redraw);
  spawn_link_task(app, window, std::move(task));
}

}  // namespace quelt::app
