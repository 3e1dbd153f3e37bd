// The background host's tray icon: who is viewing at a glance, a click to
// open the app. Lasts until the process ends.
#pragma once

#include <memory>

namespace boost::asio {
class io_context;
}
namespace quelt {
class X11Clipboard;
}
namespace quelt::session {
class HostViewers;
}
namespace quelt::push {
class PushSender;
}

namespace quelt::tray {

// Starts the "quelt-tray" thread and, on `io`, the refresh once a minute
// (the ages in the tooltip); viewer changes refresh at once. Failures are
// logged ("tray icon: ..."); the host runs on without a tray. Only the
// first call does anything. Its message entry sends with `push`, the
// host's way to the owner's devices; its address copy goes onto `clipboard`
// (the desktop's shared one) when there is one.
void tray_start(boost::asio::io_context& io, std::shared_ptr<const push::PushSender> push,
                std::shared_ptr<X11Clipboard> clipboard, std::shared_ptr<session::HostViewers> viewers);

// Tells the tray host that the icon and tooltip may have changed; does
// nothing before `tray_start` or after the tray failed. Never waits.
void tray_refresh();

}  // namespace quelt::tray
