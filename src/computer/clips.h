// Short MP4 recordings for agents: for some seconds, or started and stopped
// by id. At most 2 run per owner (a grant, or the owner's own agents) and 4
// in all; each has a watch that deletes it when agents are paused or stopped
// or the agent loses its access, and ends it after 600 s. An ended one
// waits an hour to be fetched.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "computer/actions.h"
#include "recording/recording.h"

namespace quelt::computer {

Outcome agent_record(AgentServices& s, const AgentCall& call, const messages::action::Record& a);

// `agent-recordings` in the configuration folder.
std::filesystem::path agent_recordings_dir();
// Deletes the ".mp4" files (that suffix exactly) last written more than
// `age` ago; anything else stays.
void clips_prune(const std::filesystem::path& folder, std::chrono::seconds age);
// The reply of a stop: the files, their sizes, and the video itself when it
// is one file of at most 20 MiB.
Outcome clips_finish(uint64_t id, std::optional<uint32_t> display, std::chrono::nanoseconds duration,
                     const RecordingResult& result);

// A host's recordings, for its `AgentServices`.
std::shared_ptr<ClipTable> clip_table_make();

}  // namespace quelt::computer
