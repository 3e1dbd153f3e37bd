// Who a viewer is: the admission of the control stream. The ways in, in
// their order (the owner's token, the tailnet identity, a device pass, a
// guest link, the owner's account passkey, a nearby request; managed policy
// may turn guest credentials away before the pass), then the gates
// (the guest's own passkey, permissions, device posture, asking the person
// at the computer). A viewer that passes is `Admitted`; every refusal
// follows one procedure: the failed sign-in count and the connection-log
// line, the message, a pause, the close with code 1 and a short reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "access/records.h"
#include "base/result.h"
#include "messages/hello.h"
#include "messages/server_msg.h"
#include "policy/managed.h"
#include "session/shared.h"
#include "session/viewers.h"
#include "settings/settings.h"
#include "state/connection_entry.h"
#include "webtransport/webtransport.h"

namespace quelt::session {

// How an admitted viewer got in.
namespace viewer_access {
struct Token {};
struct TailnetOwner {};
struct TailnetGuest {
  std::string login;
  Scope scope;
};
struct GuestPass {
  std::string token;  // presented, or issued now
  Scope scope;
  uint64_t expires = 0;  // seconds since 1970
  bool issued = false;   // issued during this admission
};
}  // namespace viewer_access
using ViewerAccess = std::variant<viewer_access::Token, viewer_access::TailnetOwner, viewer_access::TailnetGuest,
                                  viewer_access::GuestPass>;

// The scope of a guest's grant; none for the owner's kinds.
const Scope* viewer_access_scope(const ViewerAccess& access);

struct Admitted {
  ViewerKind kind = ViewerKind::Token;
  std::string device;  // the display name (tailnet viewers: "machine (name)")
  Perms perms;

  ViewerAccess access;
  std::string client_addr;  // IPv4-mapped addresses as IPv4
  bool remote = false;      // bridged through the rendezvous service
  bool let_in = false;      // the person or the owner's passkey approved during admission
  bool guest = true;        // not perms.owner
  bool sign_in_host = false;
  bool terminal_allowed = false;
  std::optional<std::string> app_link;  // the one application an app link shows
  uint64_t viewer_id = 0;
  ViewerInfo info;          // the connected-viewer entry, registered at session start
  std::string scope_words;  // for logs and the connection log
  ManagedPolicies policies;
  Settings settings;  // the snapshot the session keeps
  std::filesystem::path access_store;
  ConnectionEntry connlog_entry;  // prepared now; duration added at the end
  bool acks = false;              // the hello's
  std::optional<std::string> ua;
};

// The admitted viewer; nothing when it was refused (the refusal is done);
// an error when the control stream failed. `real_hello` is false when the
// first message was not a hello. The control stream's receiving side is read
// only for a guest's passkey answer.
wt::Task<Result<std::optional<Admitted>>> viewer_admit(wt::BidiStream& stream, SessionShared& shared,
                                                       const messages::client::Hello& hello, bool real_hello);

// The admitted state the session's other tasks read: the app gate, perms,
// acks, admitted; the bridge told or the slow-link cap; the log line of how
// the viewer got in.
void admitted_enter(SessionShared& shared, const Admitted& admitted);

// The viewer's own name made fit to show: control, bidirectional and
// zero-width characters dropped, 48 characters at most, trimmed; "A browser"
// when nothing is left.
std::string viewer_display_name(const std::optional<std::string>& device);

// One "refused" line in the connection log.
void connlog_refusal(bool bridged, std::string_view addr, std::string_view name, std::string_view reason);

// The scope the access rules give a tailnet account under `settings`;
// nothing when refused. Admission asks it with the settings it read, the
// periodic re-check with the settings as they are then.
std::optional<Scope> acl_check_account(std::string_view login, const Settings& settings);
// The same under the settings as they are now.
std::optional<Scope> acl_check_account(const SessionServices& services, std::string_view login);

}  // namespace quelt::session
