// Synthetic pointer and keyboard input on an X display through the XTEST
// extension, as an `InputSink`. No X types here; the implementation is
// x11_input.cc.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "input/input_sink.h"

namespace quelt {

// `display` as in $DISPLAY (none: $DISPLAY itself). Fails when the server
// can't be reached or lacks XTEST; a connection that breaks later is opened
// again, at most once a second.
Result<std::unique_ptr<InputSink>> x11_input_open(const std::optional<std::string>& display);

}  // namespace quelt
