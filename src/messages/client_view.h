// Viewer view, push and file messages. The view family declares their
// fields; `viewport` is declared here already.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace quelt::messages::client {

struct Log {
  bool operator==(const Log&) const = default;
};
QUELT_JSON_DECLARE(Log);

// One entry per video stream: the (width, height) the viewer shows it at,
// or nothing for a stream it doesn't show.
struct Viewport {
  std::vector<std::optional<std::array<uint32_t, 2>>> streams;
  bool operator==(const Viewport&) const = default;
};
QUELT_JSON_DECLARE(Viewport);

struct Refresh {
  bool operator==(const Refresh&) const = default;
};
QUELT_JSON_DECLARE(Refresh);

struct Fit {
  bool operator==(const Fit&) const = default;
};
QUELT_JSON_DECLARE(Fit);

struct Extend {
  bool operator==(const Extend&) const = default;
};
QUELT_JSON_DECLARE(Extend);

struct App {
  bool operator==(const App&) const = default;
};
QUELT_JSON_DECLARE(App);

struct PushSubscribe {
  bool operator==(const PushSubscribe&) const = default;
};
QUELT_JSON_DECLARE(PushSubscribe);

struct PushUnsubscribe {
  bool operator==(const PushUnsubscribe&) const = default;
};
QUELT_JSON_DECLARE(PushUnsubscribe);

struct PushSeen {
  bool operator==(const PushSeen&) const = default;
};
QUELT_JSON_DECLARE(PushSeen);

struct FilesList {
  bool operator==(const FilesList&) const = default;
};
QUELT_JSON_DECLARE(FilesList);

struct FilesFetch {
  bool operator==(const FilesFetch&) const = default;
};
QUELT_JSON_DECLARE(FilesFetch);

struct FilesMkdir {
  bool operator==(const FilesMkdir&) const = default;
};
QUELT_JSON_DECLARE(FilesMkdir);

struct FilesRename {
  bool operator==(const FilesRename&) const = default;
};
QUELT_JSON_DECLARE(FilesRename);

struct FilesTrash {
  bool operator==(const FilesTrash&) const = default;
};
QUELT_JSON_DECLARE(FilesTrash);

struct FilesThumb {
  bool operator==(const FilesThumb&) const = default;
};
QUELT_JSON_DECLARE(FilesThumb);

struct WatchTextFocus {
  bool operator==(const WatchTextFocus&) const = default;
};
QUELT_JSON_DECLARE(WatchTextFocus);

}  // namespace quelt::messages::client
