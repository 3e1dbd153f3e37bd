// Viewer view, push and file messages: the viewer's log lines, the geometry
// of its view, its web-push subscription, file-browser requests and the
// text-focus watch.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace quelt::messages {

// Which notifications a device wants; each key has its own default.
struct Kinds {
  bool chat = true;
  bool asks = true;       // requests that wait for the owner's answer
  bool activity = false;  // someone joining and the like
  bool operator==(const Kinds&) const = default;
};
QUELT_JSON_DECLARE(Kinds);

// A device's web-push subscription as the browser gives it. Whether the
// endpoint, keys and page address are acceptable is the push store's check.
struct NewSubscription {
  std::string endpoint;
  std::string p256dh;  // base64url, 65 bytes decoded
  std::string auth;    // base64url, 16 bytes decoded
  std::string url;     // the page a notification opens
  Kinds kinds;
  bool operator==(const NewSubscription&) const = default;
};
QUELT_JSON_DECLARE(NewSubscription);

namespace client {

// A (width, height) in pixels.
using SizePair = std::array<uint32_t, 2>;

// Lines of the viewer's own log.
struct Log {
  std::vector<std::string> lines;
  bool operator==(const Log&) const = default;
};
QUELT_JSON_DECLARE(Log);

// One entry per video stream: the (width, height) the viewer shows it at,
// or nothing for a stream it doesn't show.
struct Viewport {
  std::vector<std::optional<SizePair>> streams;
  bool operator==(const Viewport&) const = default;
};
QUELT_JSON_DECLARE(Viewport);

// The viewer's screen refresh rate in hertz.
struct Refresh {
  double hz = 0;
  bool operator==(const Refresh&) const = default;
};
QUELT_JSON_DECLARE(Refresh);

// Reshape the host's desktop to the viewer's window; nothing ends fitting.
struct Fit {
  std::optional<SizePair> size;
  bool operator==(const Fit&) const = default;
};
QUELT_JSON_DECLARE(Fit);

// Use the viewer's screen as a further display; nothing stops it.
struct Extend {
  std::optional<SizePair> size;
  bool hidpi = false;
  bool operator==(const Extend&) const = default;
};
QUELT_JSON_DECLARE(Extend);

// The viewer's area for the shared app's window.
struct App {
  SizePair size{};
  bool operator==(const App&) const = default;
};
QUELT_JSON_DECLARE(App);

struct PushSubscribe {
  NewSubscription subscription;
  bool operator==(const PushSubscribe&) const = default;
};
QUELT_JSON_DECLARE(PushSubscribe);

struct PushUnsubscribe {
  std::string endpoint;
  bool operator==(const PushUnsubscribe&) const = default;
};
QUELT_JSON_DECLARE(PushUnsubscribe);

// The viewer has shown the notifications of this endpoint.
struct PushSeen {
  std::string endpoint;
  bool operator==(const PushSeen&) const = default;
};
QUELT_JSON_DECLARE(PushSeen);

// File-browser paths are relative to the home folder, `/`-separated; empty
// names the home folder. Whether they stay inside it is the browser's check.
struct FilesList {
  std::string path;
  bool hidden = false;
  std::optional<uint32_t> req;  // echoed in `files`
  bool operator==(const FilesList&) const = default;
};
QUELT_JSON_DECLARE(FilesList);

struct FilesFetch {
  std::string path;
  bool operator==(const FilesFetch&) const = default;
};
QUELT_JSON_DECLARE(FilesFetch);

struct FilesMkdir {
  std::string path;
  std::string name;
  bool operator==(const FilesMkdir&) const = default;
};
QUELT_JSON_DECLARE(FilesMkdir);

struct FilesRename {
  std::string path;
  std::string name;
  bool operator==(const FilesRename&) const = default;
};
QUELT_JSON_DECLARE(FilesRename);

struct FilesTrash {
  std::string path;
  bool operator==(const FilesTrash&) const = default;
};
QUELT_JSON_DECLARE(FilesTrash);

struct FilesThumb {
  std::string path;
  bool operator==(const FilesThumb&) const = default;
};
QUELT_JSON_DECLARE(FilesThumb);

struct WatchTextFocus {
  bool on = false;
  bool operator==(const WatchTextFocus&) const = default;
};
QUELT_JSON_DECLARE(WatchTextFocus);

// Most lines of one `log` message that reach client.log.
inline constexpr size_t kLogMaxLines = 200;

}  // namespace client
}  // namespace quelt::messages
