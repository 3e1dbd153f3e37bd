// Host-to-viewer feature messages: files, windows, agents, chat, annotation,
// recording, privacy, text focus, the clipboard, updates and the rest, with
// the records they carry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "messages/window_entry.h"

namespace quelt::messages {

// One entry of a folder listing.
struct FileListEntry {
  std::string name{};
  bool dir = false;
  uint64_t size = 0;
  uint64_t modified = 0;  // seconds since 1970, 0 for earlier times
  std::string kind{};     // "text", "image", "audio", "video", "pdf", "archive", "app", ...
  bool operator==(const FileListEntry&) const = default;
};
QUELT_JSON_DECLARE(FileListEntry);

struct WindowThumb {
  uint32_t id = 0;
  std::string png;  // standard base64
  bool operator==(const WindowThumb&) const = default;
};
QUELT_JSON_DECLARE(WindowThumb);

// The agents' pause and stop flags.
struct AgentRunState {
  bool paused = false;
  bool stopped = false;
  bool operator==(const AgentRunState&) const = default;
};
QUELT_JSON_DECLARE(AgentRunState);

namespace server {

// One folder listing. A failed one has no entries, an empty ticket and the
// error's text.
struct Files {
  std::string path{};
  std::vector<FileListEntry> entries{};  // at most kFilesMaxEntries
  bool truncated = false;
  std::string ticket{};  // for fetching the listed files
  std::optional<std::string> error{};
  std::optional<uint32_t> req{};  // the request's number, echoed
  bool operator==(const Files&) const = default;
};

struct FilesThumb {
  std::string path;
  std::optional<std::string> data;  // "data:image/png;base64,..."
  bool operator==(const FilesThumb&) const = default;
};

// The virtual microphone is ready for this viewer's sound.
struct MicReady {
  bool operator==(const MicReady&) const = default;
};

struct NowPlaying {
  json::Any info;  // passed through as the media watcher built it
  bool operator==(const NowPlaying&) const = default;
};

// The answer to `pushSubscribe`; no key when storing failed.
struct Push {
  std::optional<std::string> key;
  bool owner = false;
  bool operator==(const Push&) const = default;
};

struct Chat {
  std::string from;
  uint64_t sender = 0;  // the writer's session number; 0 at the computer itself
  std::string text;
  bool operator==(const Chat&) const = default;
};

struct Windows {
  std::vector<WindowEntry> windows;
  std::map<std::string, std::string> icons;
  bool operator==(const Windows&) const = default;
};

// Thumbnails that changed since the last `thumbs` to this viewer.
struct Thumbs {
  std::vector<WindowThumb> thumbs;
  bool operator==(const Thumbs&) const = default;
};

struct AgentStatus {
  AgentRunState status;
  bool operator==(const AgentStatus&) const = default;
};

// A step an agent took; `display`, `x` and `y` are all given or all none.
struct AgentAction {
  std::optional<std::string> agent;
  std::string kind;
  std::string detail;
  std::optional<uint32_t> display;
  std::optional<float> x;
  std::optional<float> y;
  bool operator==(const AgentAction&) const = default;
};

struct AgentAsk {
  uint64_t id = 0;
  std::string kind;  // "consent", "confirm" or "help"
  std::string text;
  std::optional<std::vector<std::string>> choices;
  bool operator==(const AgentAsk&) const = default;
};

struct AgentAnswered {
  uint64_t id = 0;
  bool operator==(const AgentAnswered&) const = default;
};

struct Annotate {
  uint64_t sender = 0;
  json::Any stroke;  // as the drawing viewer sent it
  bool operator==(const Annotate&) const = default;
};

struct AnnotateClear {
  uint64_t sender = 0;
  bool operator==(const AnnotateClear&) const = default;
};

struct Recording {
  bool on = false;
  std::optional<std::string> path;
  bool operator==(const Recording&) const = default;
};

struct Privacy {
  bool on = false;
  bool operator==(const Privacy&) const = default;
};

struct TextFocus {
  bool on = false;
  bool operator==(const TextFocus&) const = default;
};

struct UpdateAvailable {
  std::string current;
  std::string version;
  bool operator==(const UpdateAvailable&) const = default;
};

struct Clipboard {
  std::string text;
  std::optional<std::string> html;
  bool image = false;  // fetched with `clipboardImage`
  bool operator==(const Clipboard&) const = default;
};

// The start of the host's error for an upload it couldn't save; the rest
// says why.
inline constexpr std::string_view kUploadRefused = "Couldn't save the file there: ";

struct FileSaved {
  std::string name;
  std::string path;
  bool operator==(const FileSaved&) const = default;
};

QUELT_JSON_DECLARE(Files);
QUELT_JSON_DECLARE(FilesThumb);
QUELT_JSON_DECLARE(MicReady);
QUELT_JSON_DECLARE(NowPlaying);
QUELT_JSON_DECLARE(Push);
QUELT_JSON_DECLARE(Chat);
QUELT_JSON_DECLARE(Windows);
QUELT_JSON_DECLARE(Thumbs);
QUELT_JSON_DECLARE(AgentStatus);
QUELT_JSON_DECLARE(AgentAction);
QUELT_JSON_DECLARE(AgentAsk);
QUELT_JSON_DECLARE(AgentAnswered);
QUELT_JSON_DECLARE(Annotate);
QUELT_JSON_DECLARE(AnnotateClear);
QUELT_JSON_DECLARE(Recording);
QUELT_JSON_DECLARE(Privacy);
QUELT_JSON_DECLARE(TextFocus);
QUELT_JSON_DECLARE(UpdateAvailable);
QUELT_JSON_DECLARE(Clipboard);
QUELT_JSON_DECLARE(FileSaved);

// Most entries one listing carries.
inline constexpr size_t kFilesMaxEntries = 5000;

}  // namespace server
}  // namespace quelt::messages
