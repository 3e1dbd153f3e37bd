#include "session/approval.h"

#include <spdlog/spdlog.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/clock.h"
#include "base/job_worker.h"
#include "base/log.h"
#include "base/text.h"
#include "json/traits.h"
#include "messages/pipe.h"
#include "push/deliver.h"
#include "session/viewers.h"
#include "testmode/switch.h"

namespace quelt::session {

namespace asio = boost::asio;

namespace {

// Takes the request off the list when the wait ends in any way.
class Listed {
 public:
  Listed(Approvals approvals, uint64_t id) : approvals_(std::move(approvals)), id_(id) {}
  ~Listed() { (void)approvals_.withdraw(id_); }
  Listed(const Listed&) = delete;
  Listed& operator=(const Listed&) = delete;

 private:
  Approvals approvals_;
  uint64_t id_;
};

constexpr std::chrono::milliseconds kPoll{50};

}  // namespace

std::string_view approval_outcome_word(ApprovalOutcome outcome) {
  switch (outcome) {
    case ApprovalOutcome::Allowed: return "Allowed";
    case ApprovalOutcome::Denied: return "Denied";
    case ApprovalOutcome::Unanswered: break;
  }
  return "Unanswered";
}

wt::Task<ApprovalOutcome> approval_wait(Approvals approvals, std::string who, std::chrono::milliseconds limit,
                                        std::function<bool()> gone, const push::PushSender* push) {
  const uint64_t id = viewer_id_next();
  approvals.list(who, id);
  Listed listed(approvals, id);
  spdlog::info("asking whether to let in: {}", log_escape(who));
  if (push) approval_push(*push, id, who);
  approval_popup(approvals, who + "\nwants to see and control this computer.", id);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (approvals.answer(id)) break;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline || (gone && gone())) break;
    timer.expires_after(std::min<std::chrono::steady_clock::duration>(kPoll, deadline - now));
    co_await timer.async_wait(asio::use_awaitable);
  }
  auto got = approvals.withdraw(id);
  ApprovalOutcome outcome =
      !got ? ApprovalOutcome::Unanswered : (*got ? ApprovalOutcome::Allowed : ApprovalOutcome::Denied);
  spdlog::info("{}: {}", log_escape(who), approval_outcome_word(outcome));
  co_return outcome;
}

std::string approval_pending_json(const Approvals& approvals) {
  std::vector<messages::pipe::PendingConnect> list;
  for (const auto& p : approvals.pending()) list.push_back({p.id, p.who, p.since});
  return json::value_to_json(list);
}

void approval_push(const push::PushSender& push, uint64_t id, const std::string& who) {
  push.deliver({"Someone wants to connect", who, "connect-" + std::to_string(id),
                push::PushAnswer{"connect", "Allow", id, "Deny"}, push::PushKind::asks});
}

namespace {

constexpr std::string_view kAllowLabel = "Allow";
constexpr std::string_view kDenyLabel = "Deny";

}  // namespace

ProcessCommand approval_popup_command(std::string_view text) {
  ProcessCommand cmd;
  cmd.program = "zenity";
  // The dialog's own OK and Cancel are left out: Cancel's exit status is the
  // same as a closed window's. Its other buttons print their labels.
  // --no-markup: the viewer's own name is in the text and must show as typed.
  cmd.args = {"--question",
              "--title=Quelt",
              "--no-markup",
              "--switch",
              "--extra-button=" + std::string(kAllowLabel),
              "--extra-button=" + std::string(kDenyLabel),
              "--timeout=" + std::to_string(kApprovalLimit.count()),
              "--text=" + std::string(text)};
  cmd.timeout = kApprovalLimit + std::chrono::seconds(5);
  cmd.output_limit = 4096;
  return cmd;
}

std::optional<bool> approval_popup_answer(const ProcessOutput& out) {
  if (out.timed_out || out.signal != 0) return std::nullopt;
  // The exit status says nothing more: every button, a closed window and
  // Escape end the dialog with the same one.
  const std::string_view said = text::trim(out.out);
  if (said == kAllowLabel) return true;
  if (said == kDenyLabel) return false;
  return std::nullopt;
}

void approval_popup(Approvals approvals, std::string text, uint64_t id) {
  if (test_mode_enabled()) return;  // test-mode answers come through the test route
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) return;
  // A few popups at once, each waiting for the person; never destroyed, so
  // an exit never waits for one.
  static JobWorker* popups = new JobWorker("quelt-popup", 4, 16);
  const bool posted = popups->post([approvals = std::move(approvals), text = std::move(text), id] {
    auto out = process_run(approval_popup_command(text));
    if (!out) {
      spdlog::debug("connect popup: {}", log_escape(out.message()));
      return;
    }
    if (auto yes = approval_popup_answer(*out)) (void)approvals.decide(id, *yes);
  });
  // The request still waits for an answer from the other places that give one.
  if (!posted) spdlog::warn("connect popup: too many popups open; not shown");
}

}  // namespace quelt::session
