// Viewer control messages: chat, restart and wake, privacy, agents, what the
// video shows, annotations, devices, media and the clipboard. Their fields
// are declared with the control-message family; until then each reads as a
// variant without fields.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace quelt::messages::client {

struct LocalCursor {
  bool operator==(const LocalCursor&) const = default;
};
QUELT_JSON_DECLARE(LocalCursor);

struct Chat {
  bool operator==(const Chat&) const = default;
};
QUELT_JSON_DECLARE(Chat);

struct Restart {
  bool operator==(const Restart&) const = default;
};
QUELT_JSON_DECLARE(Restart);

struct Wake {
  bool operator==(const Wake&) const = default;
};
QUELT_JSON_DECLARE(Wake);

struct Privacy {
  bool operator==(const Privacy&) const = default;
};
QUELT_JSON_DECLARE(Privacy);

struct Agent {
  bool operator==(const Agent&) const = default;
};
QUELT_JSON_DECLARE(Agent);

struct AgentAnswer {
  bool operator==(const AgentAnswer&) const = default;
};
QUELT_JSON_DECLARE(AgentAnswer);

struct SelectWindow {
  bool operator==(const SelectWindow&) const = default;
};
QUELT_JSON_DECLARE(SelectWindow);

struct Annotate {
  bool operator==(const Annotate&) const = default;
};
QUELT_JSON_DECLARE(Annotate);

struct Mic {
  bool operator==(const Mic&) const = default;
};
QUELT_JSON_DECLARE(Mic);

struct Media {
  bool operator==(const Media&) const = default;
};
QUELT_JSON_DECLARE(Media);

struct Record {
  bool operator==(const Record&) const = default;
};
QUELT_JSON_DECLARE(Record);

struct Sharp {
  bool operator==(const Sharp&) const = default;
};
QUELT_JSON_DECLARE(Sharp);

struct SelectDisplay {
  bool operator==(const SelectDisplay&) const = default;
};
QUELT_JSON_DECLARE(SelectDisplay);

struct Clipboard {
  bool operator==(const Clipboard&) const = default;
};
QUELT_JSON_DECLARE(Clipboard);

struct ClipboardImage {
  bool operator==(const ClipboardImage&) const = default;
};
QUELT_JSON_DECLARE(ClipboardImage);

struct Audio {
  bool operator==(const Audio&) const = default;
};
QUELT_JSON_DECLARE(Audio);

struct Video {
  bool operator==(const Video&) const = default;
};
QUELT_JSON_DECLARE(Video);

}  // namespace quelt::messages::client
