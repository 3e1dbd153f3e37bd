// The codec every encoder uses: H.264, or HEVC when the owner allows it, the
// backend can encode it and every connected viewer can decode it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "video/video_host.h"

namespace quelt {

class VideoServices;

struct CodecViewer {
  uint64_t key = 0;
  bool hevc_capable = false;
  bool h264_only = false;
};

struct CodecTable {
  std::mutex mu;
  std::vector<CodecViewer> viewers;  // registration order
  std::atomic<bool> hevc{false};     // what the backend encodes now
};

// Whether a hello's codec list names `codec` exactly ("hevc-rext" is not "hevc").
bool codec_list_has(const std::vector<std::string>& codecs, std::string_view codec);
// The decision over the viewers' abilities, the owner's setting and the backend's.
bool codec_want_hevc(bool setting_allows, bool backend_supports, const std::vector<CodecViewer>& viewers);

void codec_register_viewer(VideoServices& video, uint64_t viewer, bool hevc_capable, bool h264_only);
// Removes every entry of the viewer.
void codec_unregister_viewer(VideoServices& video, uint64_t viewer);
// The job: decides, switches the backend, tells the viewers and asks for keyframes.
void codec_choose(VideoServices& video, VideoHost& host);
bool codec_is_hevc(const VideoServices& video);

}  // namespace quelt
