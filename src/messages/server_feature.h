// Host-to-viewer feature messages: files, windows, agents, chat, annotation,
// clipboard and the rest. Their keys are declared with the feature-message
// family; until then each is written with its tag alone. `micReady` carries
// nothing and is complete.
#pragma once

#include "json/record.h"

namespace quelt::messages::server {

struct MicReady {
  bool operator==(const MicReady&) const = default;
};
QUELT_JSON_DECLARE(MicReady);

struct Files {
  bool operator==(const Files&) const = default;
};
QUELT_JSON_DECLARE(Files);

struct FilesThumb {
  bool operator==(const FilesThumb&) const = default;
};
QUELT_JSON_DECLARE(FilesThumb);

struct NowPlaying {
  bool operator==(const NowPlaying&) const = default;
};
QUELT_JSON_DECLARE(NowPlaying);

struct Push {
  bool operator==(const Push&) const = default;
};
QUELT_JSON_DECLARE(Push);

struct Chat {
  bool operator==(const Chat&) const = default;
};
QUELT_JSON_DECLARE(Chat);

struct Windows {
  bool operator==(const Windows&) const = default;
};
QUELT_JSON_DECLARE(Windows);

struct Thumbs {
  bool operator==(const Thumbs&) const = default;
};
QUELT_JSON_DECLARE(Thumbs);

struct AgentStatus {
  bool operator==(const AgentStatus&) const = default;
};
QUELT_JSON_DECLARE(AgentStatus);

struct AgentAction {
  bool operator==(const AgentAction&) const = default;
};
QUELT_JSON_DECLARE(AgentAction);

struct AgentAsk {
  bool operator==(const AgentAsk&) const = default;
};
QUELT_JSON_DECLARE(AgentAsk);

struct AgentAnswered {
  bool operator==(const AgentAnswered&) const = default;
};
QUELT_JSON_DECLARE(AgentAnswered);

struct Annotate {
  bool operator==(const Annotate&) const = default;
};
QUELT_JSON_DECLARE(Annotate);

struct AnnotateClear {
  bool operator==(const AnnotateClear&) const = default;
};
QUELT_JSON_DECLARE(AnnotateClear);

struct Recording {
  bool operator==(const Recording&) const = default;
};
QUELT_JSON_DECLARE(Recording);

struct Privacy {
  bool operator==(const Privacy&) const = default;
};
QUELT_JSON_DECLARE(Privacy);

struct TextFocus {
  bool operator==(const TextFocus&) const = default;
};
QUELT_JSON_DECLARE(TextFocus);

struct UpdateAvailable {
  bool operator==(const UpdateAvailable&) const = default;
};
QUELT_JSON_DECLARE(UpdateAvailable);

struct Clipboard {
  bool operator==(const Clipboard&) const = default;
};
QUELT_JSON_DECLARE(Clipboard);

struct FileSaved {
  bool operator==(const FileSaved&) const = default;
};
QUELT_JSON_DECLARE(FileSaved);

}  // namespace quelt::messages::server
