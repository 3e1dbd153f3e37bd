// The viewer self-test: this program's own viewer engine driven against a
// host in test mode through its checklist, then the report.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/runtime.h"
#include "viewer/shared.h"

namespace quelt::selftest {

// Where the report goes (standard output for the command).
using ReportSink = std::function<void(std::string_view)>;

// One run on `runtime`, waited for: set-up, the checks, the report to
// `print`. Success when every check passed, else "N failed"; "never
// connected" (and no report) when the viewer never got in.
Result<void> viewer_selftest_run(Runtime& runtime, std::string token, std::string target, ReportSink print);

// The `viewer-selftest` command: a run on a runtime of its own, the report on
// standard output.
Result<void> viewer_selftest_command(std::string token, std::string target);

// "Live", or Connecting("...") / Refused("...") with the text quoted.
std::string link_state_debug_text(const viewer::LinkState& state);

// The target text without its trailing "/" characters.
std::string selftest_base(std::string_view target);

}  // namespace quelt::selftest
