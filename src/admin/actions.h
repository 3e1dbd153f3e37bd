// The admin page's actions on the running host: one setting (or the
// remote-access switch), disconnecting viewers, answering a connect
// request, waking a machine.
#pragma once

#include <filesystem>

#include "messages/http_api.h"
#include "web/router.h"

namespace quelt::session {
class ViewerList;
class Approvals;
}  // namespace quelt::session

namespace quelt::admin {

// PUT /admin/api/settings: "remote" takes exactly "on" or "off"; any other
// key goes to the settings store under its lock and is echoed as the store
// shows it. Blocking.
web::Response admin_settings_put(const messages::http::SettingReq& request);

// POST /admin/api/disconnect: {"disconnected": count} of `list`.
web::Response admin_disconnect(const messages::http::DisconnectReq& request, session::ViewerList& list);

// POST /admin/api/decide: {"ok": whether a waiting request of `approvals` got the answer}.
web::Response admin_decide(const messages::http::DecideReq& request, const session::Approvals& approvals);

// POST /admin/api/wake: {"sent": what was woken}. In test mode the packets
// are recorded ("wake"), never sent, and the storage machine's DNS name
// stands for its fixture address. Blocking.
web::Response admin_wake(const messages::http::WakeReq& request, const std::filesystem::path& peers_file);

}  // namespace quelt::admin
