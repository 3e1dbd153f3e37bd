// Opening a typed or pasted link or address: parsed on the click, probed on
// the background, opened as a screen in the window the click came from.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/jobs.h"
#include "base/result.h"
#include "viewer/target.h"

namespace quelt::app {

// The computers page's input of a link or address; Enter in it opens it as "open-link" does.
inline constexpr std::string_view kComputerLinkInput = "add-computer-input";

inline constexpr std::string_view kNotALink = "That doesn't look like a Quelt link or an address.";

// Where a typed target answers now (`machine_probe`); blocking.
using TargetProbe = std::function<Result<viewer::Target>(const viewer::Target&)>;
// Opens the probed target as a new screen of the window; called on the UI
// thread only while the app lives, isn't quitting and the window is open.
using OpenTarget = std::function<void(viewer::Target)>;

// The probe on the background, its outcome on the UI thread: an error
// through `notify_result`, a target through `open`. Each call is a task of
// its own, so several run at once and each ends in its own outcome.
void open_link_task(const std::shared_ptr<AppContext>& app, WindowId window, viewer::Target target, TargetProbe probe,
                    OpenTarget open);

// The "open-link" click over the input's text: a text `parse_target`
// refuses is an error notice and starts nothing. Whether a task started.
bool parse_computer_link(const std::shared_ptr<AppContext>& app, WindowId window, std::string_view text,
                         TargetProbe probe, OpenTarget open);

}  // namespace quelt::app
