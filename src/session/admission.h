// Who a viewer is: the admission step of the control stream. Until the full
// admission (links, passes, tailnet, passkeys, approval) arrives, the owner's
// token is the one way in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "access/records.h"
#include "base/result.h"
#include "messages/hello.h"
#include "messages/server_msg.h"
#include "session/shared.h"
#include "session/viewers.h"
#include "webtransport/webtransport.h"

namespace quelt::session {

struct Admitted {
  ViewerKind kind = ViewerKind::Token;
  std::string device;
  Perms perms;

  // --- read by the welcome, the control loop and the periodic re-checks ---
  // Managed policy "terminal" allows it and this is not the sign-in host.
  bool terminal_allowed = true;
  // The one application an app link shows.
  std::optional<std::string> app_link;
  // A guest pass: checked again every 10 s against the access store.
  std::optional<std::string> pass_token;
  // A tailnet guest: its login and the scope the access rules gave it.
  std::optional<std::string> tailnet_login;
  std::optional<Scope> tailnet_scope;
  // The guest pass's scope belongs to a quick-support session.
  bool support = false;
  // The scope's words, for the connection log.
  std::string scope_words;
};

// Refusal: the message (when there is one), a pause, then the session
// closed with application code 1 and `reason`. A failed send ends at once.
wt::Task<Result<void>> refuse_viewer(wt::SendStream& send, SessionShared& shared,
                                     std::optional<messages::ServerMsg> msg, std::string_view reason);

// The admitted viewer; nothing when it was refused (the refusal is done);
// an error when the control stream failed. `real_hello` is false when the
// first message was not a hello.
wt::Task<Result<std::optional<Admitted>>> viewer_admit(wt::SendStream& send, SessionShared& shared,
                                                       const messages::client::Hello& hello, bool real_hello);

}  // namespace quelt::session
