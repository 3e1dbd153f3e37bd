// Helpers of the tests that talk to whole sessions over loopback: join as
// the owner, read the control messages, send a batch and a probe whose
// answer marks the end of what the session said.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "messages/server_msg.h"
#include "session/admission.h"
#include "session/control.h"
#include "session/session_testing.h"

namespace quelt::session {

using messages::ServerMsg;
using testing::SessionHarness;
using Adjust = std::function<void(SessionServices&)>;

using testing::got;
using testing::Got;
using testing::join;
using testing::next_msg;
using testing::send;
using testing::until;
using testing::Viewer;

inline std::string texts(const std::vector<ServerMsg>& msgs) {
  std::string out;
  for (const auto& m : msgs) out += messages::server_msg_json(m) + "\n";
  return out;
}

inline std::string error_json(std::string_view text) { return R"({"t":"error","msg":")" + std::string(text) + R"("})"; }

inline Adjust view_only_guest(std::optional<std::string> app = std::nullopt) {
  return [app](SessionServices& s) {
    s.admitted_adjust = [app](Admitted& a) {
      a.kind = ViewerKind::Guest;
      a.perms = Perms{false, false, false, false};
      a.app_link = app;
      a.scope_words = "view only, no files, no clipboard";
      // What admission prepares for a guest.
      a.info.kind = ViewerKind::Guest;
      a.connlog_entry.how = "guest";
      a.connlog_entry.detail = a.scope_words;
    };
  };
}

// Sends `msgs`, then a probe whose answer is known; answers everything the
// session said in between, the probe's answer last.
inline wt::Task<Result<std::vector<ServerMsg>>> exchange(SessionHarness& h, std::vector<std::string> msgs,
                                                         bool app_link) {
  auto v = co_await join(h);
  if (!v) co_return v.error();
  auto welcome = co_await until<messages::server::Welcome>(v->control);
  if (!welcome) co_return welcome.error();
  msgs.push_back(R"({"t":"app","size":[1,1]})");
  for (auto& m : msgs) {
    if (auto sent = co_await send(v->control, m); !sent) co_return sent.error();
  }
  // One co_await per statement: g++ 12 mishandles them inside a conditional.
  Result<std::vector<ServerMsg>> got = std::vector<ServerMsg>{};
  if (app_link) {
    got = co_await until<messages::server::AppState>(v->control);
  } else {
    got = co_await until<messages::server::Error>(v->control);
  }
  // The probe of a link without an app is itself an error: read on to it.
  if (got && !app_link) {
    while (messages::server_msg_json(got->back()) != R"({"t":"error","msg":"This isn't an app link."})") {
      auto more = co_await next_msg(v->control);
      if (!more) co_return more.error();
      got->push_back(*more);
    }
  }
  v->session.close(0, "done");
  co_return got;
}

}  // namespace quelt::session
