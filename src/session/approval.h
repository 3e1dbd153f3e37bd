// Ask-before-connect: the wait for an answer from the person at the
// computer to a request on the host's list (approvals.h), and the places an
// answer can come from (the local popup, web push, the control pipe, the
// admin API, the test route). The first answer wins.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "session/approvals.h"
#include "webtransport/webtransport.h"

namespace quelt::push {
class PushSender;
}

namespace quelt::session {

enum class ApprovalOutcome { Allowed, Denied, Unanswered };

// "Allowed", "Denied", "Unanswered".
std::string_view approval_outcome_word(ApprovalOutcome outcome);

inline constexpr std::chrono::seconds kApprovalLimit{60};

// Lists a request for `who` on `approvals`, tells the person (push through
// `push`, popup) and waits at most `limit` for an answer. `gone` is asked
// now and then: when it says the viewer left, the wait ends as unanswered.
// However the wait ends (the calling task dropped included), the request
// leaves the list.
wt::Task<ApprovalOutcome> approval_wait(Approvals approvals, std::string who,
                                        std::chrono::milliseconds limit = kApprovalLimit,
                                        std::function<bool()> gone = {}, const push::PushSender* push = nullptr);

// [{"id", "who", "since"}, ...] for the control pipe, admin API and test route.
std::string approval_pending_json(const Approvals& approvals);

// The web-push notification of a request, with Allow and Deny.
void approval_push(const push::PushSender& push, uint64_t id, const std::string& who);

// The local popup: nothing in test mode or without a display; otherwise a
// question dialog on a thread of its own that answers the request.
void approval_popup(Approvals approvals, std::string text, uint64_t id);
// The dialog program and its arguments (the text is one argument, shown as
// plain text, never markup or shell).
ProcessCommand approval_popup_command(std::string_view text);
// Yes, no, or nothing (closed, timed out, failed) from what the dialog
// printed: only a pressed button prints its label, so a closed window is no
// answer, never a "no".
std::optional<bool> approval_popup_answer(const ProcessOutput& out);

}  // namespace quelt::session
