#include "admin/actions.h"

#include <nlohmann/json.hpp>

#include "admin/answers.h"
#include "admin/machines.h"
#include "admin/records.h"
#include "platform/wol.h"
#include "session/approvals.h"
#include "session/viewers.h"
#include "settings/keys.h"
#include "settings/store.h"
#include "state/remote_switch.h"
#include "testmode/switch.h"

namespace quelt::admin {

web::Response admin_settings_put(const messages::http::SettingReq& request) {
  if (request.key == "remote") {
    if (request.value != "on" && request.value != "off") return admin_bad_request("remote is on or off");
    if (auto set = remote_set_enabled(request.value == "on"); !set) return admin_bad_request(set.message());
    support_clear_remote_marker();
    return admin_ok(SettingAnswer{request.key, request.value});
  }
  std::string shown;
  bool refused = false;  // by the setting's own rules, not the save
  auto changed = settings_update([&](Settings& settings) -> Result<void> {
    if (auto set = settings_set_unless_managed(settings, request.key, request.value); !set) {
      refused = true;
      return set;
    }
    auto got = settings_get(settings, request.key);
    shown = got ? *got : std::string();
    return {};
  });
  if (!changed) return refused ? admin_bad_request(changed.message()) : admin_server_error(changed.message());
  return admin_ok(SettingAnswer{request.key, shown});
}

web::Response admin_disconnect(const messages::http::DisconnectReq& request, session::ViewerList& list) {
  if (request.id) return admin_ok(DisconnectAnswer{list.disconnect(*request.id) ? 1u : 0u});
  const size_t count = list.size();
  list.disconnect_all();
  return admin_ok(DisconnectAnswer{count});
}

web::Response admin_decide(const messages::http::DecideReq& request, const session::Approvals& approvals) {
  return admin_ok(DecideAnswer{approvals.decide(request.id, request.allow)});
}

web::Response admin_wake(const messages::http::WakeReq& request, const std::filesystem::path& peers_file) {
  std::string target = request.target;
  Result<std::string> woke = make_error("");
  if (test_mode_enabled()) {
    if (target == kTestNasDns) target = kTestNasMac;
    woke = wol_wake_with(target, peers_file, [](const MacAddress& mac) -> Result<void> {
      testmode_record("wake", mac_to_text(mac));
      return {};
    });
  } else {
    woke = wol_wake(target, peers_file);
  }
  if (!woke) return admin_bad_request(woke.message());
  return admin_ok(WakeAnswer{*woke});
}

}  // namespace quelt::admin
