#include "app/item_rows.h"

#include <utility>

#include "base/text_case.h"
#include "viewer/relative_time.h"

namespace quelt::app {

bool ItemActions::click(std::string_view id, const std::shared_ptr<AppContext>& app, WindowId window,
                        const std::shared_ptr<const JobOps>& ops) const {
  const AppJob* job = find(id);
  if (job == nullptr) return false;
  spawn_app_job(app, window, *job, ops);
  return true;
}

namespace {

// A button whose job is kept under its id.
Control action(ItemActions& actions, Control control, AppJob job) {
  actions.add(control.id, std::move(job));
  return control;
}

std::string numbered(std::string_view word, uint64_t id) { return std::string(word) + "-" + std::to_string(id); }
std::string named(std::string_view word, std::string_view id) { return std::string(word) + "-" + std::string(id); }

}  // namespace

void render_waiting_requests(const std::vector<PendingRow>& requests, std::vector<Row>& out, ItemActions& actions) {
  for (const auto& request : requests) {
    auto deny =
        action(actions, button(numbered("deny", request.id), "Deny", Style::ghost), DecideRequest{request.id, false});
    auto allow = action(actions, button(numbered("allow", request.id), "Allow", Style::primary),
                        DecideRequest{request.id, true});
    Row row = icon_row("hand", Role::warning, request.who, "Waiting for you to answer", {group({deny, allow})});
    row.id = numbered("request", request.id);
    out.push_back(std::move(row));
  }
}

void render_list_rows(const std::vector<ViewerRow>& viewers, std::vector<Row>& out, ItemActions& actions) {
  for (const auto& viewer : viewers) {
    auto end = action(actions, button(numbered("end", viewer.id), "End", Style::ghost), Disconnect{viewer.id});
    Row row = icon_row("monitor-smartphone", Role::primary, viewer.describe, {}, {end});
    row.id = numbered("viewer", viewer.id);
    out.push_back(std::move(row));
  }
}

std::string pass_time_left(uint64_t expires, uint64_t now) {
  if (expires <= now) return "expired";
  return viewer::format_time_left(static_cast<int64_t>(expires), static_cast<int64_t>(now));
}

void render_revocable_rows(const std::vector<DeviceRow>& passes, uint64_t now, std::vector<Row>& out,
                           ItemActions& actions) {
  for (const auto& pass : passes) {
    Control revoke = button(named("revoke", pass.id), "Revoke", Style::ghost);
    revoke.tooltip = "Revoke " + pass.device;
    revoke = action(actions, std::move(revoke), RevokeDevice{pass.id});
    Row row = icon_row(pass.passkey ? "key-round" : "monitor-smartphone", Role::primary, pass.device,
                       text::capitalize_first(pass.scope) + " \xC2\xB7 " + pass_time_left(pass.expires, now), {revoke});
    row.id = named("pass", pass.id);
    out.push_back(std::move(row));
  }
}

void render_notification_devices(const std::vector<PushDevice>& devices, std::vector<Row>& out, ItemActions& actions) {
  for (const auto& device : devices) {
    const auto& s = device.subscription;
    Control test = button(named("test", s.id), "Test", Style::ghost);
    test.tooltip = "Send a test to " + s.device;
    test = action(actions, std::move(test), TestNotification{s.id});
    auto off = action(actions, icon_button(named("off", s.id), "trash", "Stop notifying " + s.device),
                      StopNotifications{s.id});
    Row row = icon_row("smartphone", Role::primary, s.device, device.label, {group({test, off})});
    row.id = named("push", s.id);
    out.push_back(std::move(row));
  }
}

}  // namespace quelt::app
