// Files from the host to a viewer, one one-way stream each: "F", the
// header's length (u32, little-endian), the JSON header, then the bytes to
// the end of the stream. A folder goes as a zip made while it is sent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "messages/stream_header.h"
#include "session/shared.h"
#include "webtransport/webtransport.h"

namespace quelt::session {

inline constexpr size_t kSendReadBytes = 262'144;
inline constexpr const char* kPickTitle = "Send to the viewer (Quelt)";

// The first 5 + N bytes of a file stream.
std::vector<uint8_t> file_stream_head(const messages::FileHeader& header);

// Opens a one-way stream and writes its head in one write.
wt::Task<Result<wt::SendStream>> file_stream_open(wt::Session conn, messages::FileHeader header);

// Sends one file (absolute path) whole and finishes the stream.
wt::Task<Result<void>> file_send_to_viewer(wt::Session conn, std::filesystem::path path);

// The `filesFetch` request: `path` relative to the file root, a file as it
// is, a folder as a zip; the viewer is told why not with `error`. Copies
// what it needs of `shared`, which need not outlive the call.
wt::Task<void> files_serve(SessionShared& shared, std::string path);

// The `pickFiles` request: a file dialog on this desktop, then each chosen
// file in order. In test mode a small file of the test host is the choice.
wt::Task<void> file_picker(SessionShared& shared);

// The test host's pick: the file it writes and sends instead of a dialog, in
// its configuration folder.
std::filesystem::path testmode_pick_path();
inline constexpr const char* kTestPickText = "hello from the quelt test host\n";

}  // namespace quelt::session
