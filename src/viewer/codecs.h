// Which codecs this computer can decode as a viewer, each checked by
// decoding rather than assumed.
#pragma once

#include <string>
#include <vector>

namespace quelt::viewer {

// "h264" and "opus" when their decoders work here; never HEVC in this build.
// Checked once per process.
const std::vector<std::string>& supported_codecs();

// What `viewer-codecs` prints.
std::string viewer_codecs_text();

}  // namespace quelt::viewer
