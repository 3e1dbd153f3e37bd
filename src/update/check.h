// Whether a newer release is out: the refusals of updating, one fetch of the
// latest version from the update service, and the periodic check that keeps
// it and tells the owner's devices once per version.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace quelt {
class TaskGroup;
}

namespace quelt::push {
class PushSender;
}

namespace quelt::update {

inline constexpr std::chrono::hours kCheckPeriod{6};

// The update service's base when it may be used: https, or plain http to
// this computer only ("the update service must use https: <base>").
Result<std::string> update_base_checked();

// Why updating is refused here (a managed policy, or an install for every
// user of the computer); nothing when it is allowed.
std::optional<std::string> update_refusal();

// One fetch of "version" from `/version.json` under the base; nothing when it
// fails. Blocks the calling thread (at most about 10 s); keeps nothing.
std::optional<std::string> update_check_once();

// The check's step after one fetch: a newer version not yet announced is
// logged and sent to the owner's devices through `push`; every fetched
// version is kept.
void update_check_note(const std::optional<std::string>& fetched, const push::PushSender& push);

// The kept version when it is newer than this build and updating is allowed.
std::optional<std::string> update_available();

// Host start: QUELT_TEST_LATEST when set, else (outside test mode, updating
// allowed) the periodic check in `tasks`.
void update_check_init(TaskGroup& tasks, std::shared_ptr<const push::PushSender> push);

// The periodic check in `tasks`, a fetch at once and then every `period`
// after the end of the last one, until the group ends.
void update_check_start(TaskGroup& tasks, std::chrono::milliseconds period,
                        std::shared_ptr<const push::PushSender> push);

// Forgets the kept version, for tests that start over in one process.
void update_latest_clear();

}  // namespace quelt::update
