// Making a viewer: `viewer_spawn` builds the shared state and the command
// queue and starts the task that keeps the viewer connected, retrying with a
// growing back-off until the host refuses it or the handle is dropped.
#pragma once

#include <chrono>
#include <memory>

#include "base/runtime.h"
#include "viewer/shared.h"
#include "viewer/target.h"

namespace quelt::viewer {

// The viewer's own sound playback, microphone and passkeys.
ViewerPorts viewer_default_ports();

// Starts the viewer's task on `runtime`, owned by the handle: dropping the
// handle ends it.
Viewer viewer_spawn(Runtime& runtime, Target target, ViewerPorts ports = viewer_default_ports());

// Waits, at most `limit`, for a dropped viewer's task to let go of its
// shared state, which it does once it has closed its connection: a program
// about to end keeps its runtime until then, so that the host hears the
// viewer leave rather than learn it from its silence. Blocking, off the
// runtime; whether the task ended.
bool viewer_wait_closed(const std::weak_ptr<ViewerShared>& shared, std::chrono::milliseconds limit);

}  // namespace quelt::viewer
