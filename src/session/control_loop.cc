#include "session/control_loop.h"

#include <spdlog/spdlog.h>

#include "base/log.h"
#include "session/capture_switch.h"
#include "session/control.h"
#include "session/handlers_clipboard.h"
#include "session/handlers_files.h"
#include "session/handlers_owner.h"
#include "session/handlers_pending.h"
#include "session/handlers_view.h"
#include "session/video_requests.h"

namespace quelt::session {

namespace c = messages::client;

bool gate_app(ViewerState& st) {
  if (!st.admitted.app_link) return true;
  send_notice(st.to_viewer, std::string(c::kRefusedAppLink));
  return false;
}

bool gate_owner(ViewerState& st) {
  if (st.perms.owner) return true;
  send_notice(st.to_viewer, std::string(c::kRefusedNotOwner));
  return false;
}

bool gate_input(ViewerState& st) {
  if (st.perms.input) return true;
  send_notice(st.to_viewer, std::string(c::kRefusedViewOnly));
  return false;
}

bool gate_files_picker(ViewerState& st) {
  if (st.perms.files) return true;
  send_notice(st.to_viewer, "Files are turned off for this link.");
  return false;
}

bool gate_file_browser(ViewerState& st) {
  if (st.perms.owner && st.perms.files) return true;
  send_notice(st.to_viewer, "The file browser is for the computer's owner.");
  return false;
}

bool gate_terminal(ViewerState& st, bool chats) {
  if (st.admitted.terminal_allowed) return true;
  send_notice(st.to_viewer, chats ? "Agent chats are turned off on this computer by its organization."
                                  : "The terminal is turned off on this computer by its organization.");
  return false;
}

bool gate_clipboard(ViewerState& st, bool log_refusal) {
  if (st.perms.clipboard) return true;
  if (log_refusal) spdlog::warn("{}: clipboard is off for this link; ignored", st.client_addr);
  return false;
}

bool gate_update(ViewerState& st) {
  if (st.perms.owner) return true;
  spdlog::warn("{}: guest asked to update the host; ignored", st.client_addr);
  return false;
}

namespace {

// The dispatch table for the messages handled at once; the rows that wait
// are in control_dispatch. The order follows the variants of ClientMsg.
struct Now {
  ViewerState& st;
  void operator()(const c::Hello&) {}  // 0: admission is over
  void operator()(const c::LocalCursor& m) { on_local_cursor(st, m); }
  void operator()(const messages::Response&) {}  // 2: read only while admission waits
  void operator()(const c::Chat& m) { on_chat(st, m); }
  void operator()(const c::Restart& m) {
    if (gate_app(st) && gate_owner(st)) on_restart(st, m);
  }
  void operator()(const c::Wake& m) {
    if (gate_app(st) && gate_owner(st)) on_wake(st, m);
  }
  void operator()(const c::Privacy& m) {
    if (gate_app(st) && gate_owner(st)) on_privacy(st, m);
  }
  void operator()(const c::ListWindows&) {
    if (gate_app(st)) list_windows_request(*st.shared, st.tasks());
  }
  void operator()(const c::Thumbs&) {
    if (gate_app(st)) thumbs_request(*st.shared, st.tasks(), st.previews);
  }
  void operator()(const c::Sas&) {
    if (gate_app(st) && gate_input(st)) on_sas(st);
  }
  void operator()(const c::Agent& m) {
    if (gate_app(st) && gate_owner(st)) on_agent(st, m);
  }
  void operator()(const c::AgentAnswer& m) {
    if (gate_app(st) && gate_owner(st)) on_agent_answer(st, m);
  }
  void operator()(const c::SelectWindow&) {}  // 12: waited for
  void operator()(const c::Annotate& m) { on_annotate(st, m); }
  void operator()(const c::AnnotateClear&) { on_annotate_clear(st); }
  void operator()(const c::Mic& m) {
    if (gate_input(st)) on_mic(st, m);
  }
  void operator()(const c::MicInstall&) {
    if (gate_owner(st)) on_mic_install(st);
  }
  void operator()(const c::Media& m) {
    if (gate_app(st) && gate_input(st)) on_media(st, m);
  }
  void operator()(const messages::ClientTerm& m) {
    if (gate_owner(st) && gate_terminal(st, false)) on_term(st, m);
  }
  void operator()(const messages::ClientChat& m) {
    if (gate_owner(st) && gate_terminal(st, true)) on_chats(st, m);
  }
  void operator()(const c::Record& m) {
    if (gate_app(st) && gate_owner(st)) on_record(st, m);
  }
  void operator()(const c::Sharp& m) {
    if (gate_input(st)) sharp_request(*st.shared, st.sharp_on, st.viewer_id, st.viewer_id, m.on);
  }
  void operator()(const c::LosslessReset&) { on_lossless_reset(st); }
  void operator()(const c::SelectDisplay&) {}  // 23: waited for
  void operator()(const c::ShowAll&) {}        // 24: waited for
  void operator()(const c::Clipboard& m) {
    if (gate_clipboard(st, true)) on_clipboard(st, m);
  }
  void operator()(const c::ClipboardImage& m) {
    if (gate_clipboard(st, false)) on_clipboard_image(st, m);
  }
  void operator()(const c::PickFiles&) {
    if (gate_app(st) && gate_files_picker(st)) on_pick_files(st);
  }
  void operator()(const c::Audio& m) { on_audio(st, m); }
  void operator()(const c::Video& m) { on_video(st, m); }
  void operator()(const c::Update&) {
    if (gate_update(st)) on_update(st);
  }
  void operator()(const messages::Report& m) { on_net_stats(st, m); }
  void operator()(const c::Log& m) { on_log(st, m); }
  void operator()(const c::Viewport&) {}  // 33: the first one is waited for
  void operator()(const c::Refresh& m) { refresh_request(*st.shared, st.viewer_id, m.hz); }
  void operator()(const c::Fit& m) {
    if (!gate_app(st)) return;
    if (!st.perms.owner) {
      send_notice(st.to_viewer, "Only this computer's owner can change its display shape.");
      return;
    }
    on_fit(st, m);
  }
  void operator()(const c::Extend& m) {
    if (gate_app(st)) on_extend(st, m);  // a guest gets its own answer there
  }
  void operator()(const c::App& m) { on_app(st, m); }
  void operator()(const c::PushSubscribe&) {}    // 38: waited for
  void operator()(const c::PushUnsubscribe&) {}  // 39: waited for
  void operator()(const c::PushSeen& m) { on_push_seen(st, m); }
  void operator()(const c::FilesList& m) {
    if (gate_file_browser(st)) on_files_list(st, m);
  }
  void operator()(const c::FilesFetch& m) {
    if (gate_file_browser(st)) on_files_fetch(st, m);
  }
  void operator()(const c::FilesMkdir& m) {
    if (gate_file_browser(st)) on_files_mkdir(st, m);
  }
  void operator()(const c::FilesRename& m) {
    if (gate_file_browser(st)) on_files_rename(st, m);
  }
  void operator()(const c::FilesTrash& m) {
    if (gate_file_browser(st)) on_files_trash(st, m);
  }
  void operator()(const c::FilesThumb& m) {
    if (gate_file_browser(st)) on_files_thumb(st, m);
  }
  void operator()(const c::WatchTextFocus& m) { on_watch_text_focus(st, m); }
};

static_assert(std::variant_size_v<messages::ClientMsg> == 48, "every message needs its row");

}  // namespace

wt::Task<void> control_dispatch(ViewerState& st, messages::ClientMsg msg) {
  // The rows whose handler the viewer's next message waits for.
  SessionShared& shared = *st.shared;
  if (auto* m = std::get_if<c::Viewport>(&msg)) {
    co_await viewport_request(shared, st.viewer_id, st.sharp_on, m->streams,
                              shared.services->timings.first_viewport_limit);
  } else if (auto* m = std::get_if<c::SelectDisplay>(&msg)) {
    if (gate_app(st)) co_await display_switch(shared, shared.services->capture_switch, CaptureTarget::single(m->id));
  } else if (std::holds_alternative<c::ShowAll>(msg)) {
    if (gate_app(st)) co_await display_switch(shared, shared.services->capture_switch, CaptureTarget::all());
  } else if (auto* m = std::get_if<c::SelectWindow>(&msg)) {
    if (gate_app(st)) co_await display_switch(shared, shared.services->capture_switch, CaptureTarget::window(m->id));
  } else if (auto* m = std::get_if<c::PushSubscribe>(&msg)) {
    co_await on_push_subscribe(st, *m);
  } else if (auto* m = std::get_if<c::PushUnsubscribe>(&msg)) {
    co_await on_push_unsubscribe(st, *m);
  } else {
    std::visit(Now{st}, msg);
  }
}

wt::Task<Result<void>> control_loop(ViewerState& st, wt::RecvStream& recv) {
  ControlReader reader(recv);
  for (;;) {
    auto read = co_await reader.next();
    if (!read) co_return read.error();  // a frame over the limit or cut short
    if (std::holds_alternative<EndOfStream>(*read)) co_return Result<void>();
    auto msg = messages::client_msg_from_json(std::get<std::string>(*read));
    if (!msg) {
      spdlog::warn("{}: ignoring control message: {}", st.client_addr, log_escape(msg.message()));
      continue;
    }
    co_await control_dispatch(st, std::move(*msg));
  }
}

}  // namespace quelt::session
