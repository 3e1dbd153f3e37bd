// A file sent by a viewer on a one-way stream (kind 0x46): a JSON header,
// then the bytes, saved in the downloads folder or, for the owner, in a
// folder under the file root, under a name that replaces nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"
#include "messages/stream_header.h"
#include "session/shared.h"
#include "webtransport/webtransport.h"

namespace quelt::session {

inline constexpr uint32_t kFileHeaderMax = 65'536;
inline constexpr size_t kUploadCopyBytes = 262'144;

// An object, or an array of the four values; only white space may follow.
Result<messages::FileHeader> file_header_from_json(std::span<const uint8_t> bytes);

// The stream after its kind byte. Answers `fileSaved` on success; an error
// leaves no temporary file behind.
wt::Task<Result<void>> file_upload(wt::RecvStream& stream, std::shared_ptr<SessionShared> shared, bool owner);

}  // namespace quelt::session
