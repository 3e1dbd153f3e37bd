// What the engine hands the user interface, in order: the host's messages
// as declared, and the engine's own news of transfers, a pasted picture and
// its failures. Typed both ways, so that a field renamed in a message
// changes the code that reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "messages/server_msg.h"

namespace quelt::viewer {

namespace event {

// A file on its way, after each stretch of bytes.
struct Progress {
  std::string name;
  uint64_t done = 0;
  std::optional<uint64_t> total;  // none while the host streams it
  bool up = false;                // to the other computer
  bool operator==(const Progress&) const = default;
};

// A download saved in the Downloads folder.
struct FileSaved {
  std::string name;
  std::string path;
  uint64_t size = 0;
  bool operator==(const FileSaved&) const = default;
};

// Everything of one choice arrived: a file, or a folder with `files` in it.
struct Uploaded {
  std::string name;
  uint64_t files = 0;
  bool folder = false;
  uint64_t links_left_out = 0;  // links inside a folder aren't sent
  bool operator==(const Uploaded&) const = default;
};

struct UploadFailed {
  std::string name;  // empty when the file had none
  std::string error;
  bool operator==(const UploadFailed&) const = default;
};

// Something the engine could not do for the person (the microphone).
struct Failed {
  std::string msg;
  bool operator==(const Failed&) const = default;
};

// The other computer's clipboard picture arrived (`HostState::take_clip`).
struct ClipboardImage {
  std::optional<uint32_t> id;
  bool operator==(const ClipboardImage&) const = default;
};

}  // namespace event

using ViewerEvent = std::variant<messages::ServerMsg, event::Progress, event::FileSaved, event::Uploaded,
                                 event::UploadFailed, event::Failed, event::ClipboardImage>;

// The event as JSON, for the probe's output and the self-test: a host
// message as the host wrote it, the engine's own under a tag starting "_"
// ("_progress", "_file", "_uploaded", "_uploadFailed", "_error",
// "_clipboardImage").
nlohmann::ordered_json viewer_event_json(const ViewerEvent& event);

// Reads that JSON back: a host message with the declared reader, the
// engine's own by their tags. For fakes of the engine and the tests.
Result<ViewerEvent> viewer_event_from_json(std::string_view text);

}  // namespace quelt::viewer
