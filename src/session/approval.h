// Ask-before-connect: the process-wide list of pending connect requests, the
// wait for an answer from the person at the computer, and the places an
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
#include "webtransport/webtransport.h"

namespace quelt::push {
class PushSender;
}

namespace quelt::session {

enum class ApprovalOutcome { Allowed, Denied, Unanswered };

// "Allowed", "Denied", "Unanswered".
std::string_view approval_outcome_word(ApprovalOutcome outcome);

struct PendingInfo {
  std::string who;
  uint64_t id = 0;
  uint64_t since = 0;  // seconds since 1970, 0 before
  bool operator==(const PendingInfo&) const = default;
};

inline constexpr std::chrono::seconds kApprovalLimit{60};

// Lists a request for `who`, tells the person (push through `push`, popup)
// and waits at most `limit` for an answer. `gone` is asked now and then:
// when it says the viewer left, the wait ends as unanswered. However the
// wait ends (the calling task dropped included), the request leaves the list.
wt::Task<ApprovalOutcome> approval_wait(std::string who, std::chrono::milliseconds limit = kApprovalLimit,
                                        std::function<bool()> gone = {}, const push::PushSender* push = nullptr);

// Answers the pending request with this id; true only when its waiter got
// the answer.
bool approval_decide(uint64_t id, bool allow);

// The pending requests in order of arrival.
std::vector<PendingInfo> approval_pending_list();
// [{"id", "who", "since"}, ...] for the control pipe, admin API and test route.
std::string approval_pending_json();

// The web-push notification of a request, with Allow and Deny.
void approval_push(const push::PushSender& push, uint64_t id, const std::string& who);

// The local popup: nothing in test mode or without a display; otherwise a
// question dialog on a thread of its own that answers the request.
void approval_popup(std::string text, uint64_t id);
// The dialog program and its arguments (the text is one argument, shown as
// plain text, never markup or shell).
ProcessCommand approval_popup_command(std::string_view text);
// Yes, no, or nothing (closed, timed out, failed) from what the dialog
// printed: only a pressed button prints its label, so a closed window is no
// answer, never a "no".
std::optional<bool> approval_popup_answer(const ProcessOutput& out);

}  // namespace quelt::session
