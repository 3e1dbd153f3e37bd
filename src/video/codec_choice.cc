#include "video/codec_choice.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "settings/store.h"
#include "video/video_services.h"

namespace quelt {

namespace {

void queue_choose(VideoServices& video) {
  video.submit([&video](VideoHost& host) { codec_choose(video, host); });
}

}  // namespace

bool codec_list_has(const std::vector<std::string>& codecs, std::string_view codec) {
  return std::find(codecs.begin(), codecs.end(), codec) != codecs.end();
}

bool codec_want_hevc(bool setting_allows, bool backend_supports, const std::vector<CodecViewer>& viewers) {
  if (!setting_allows || !backend_supports) return false;
  return std::all_of(viewers.begin(), viewers.end(),
                     [](const CodecViewer& v) { return v.hevc_capable && !v.h264_only; });
}

void codec_register_viewer(VideoServices& video, uint64_t viewer, bool hevc_capable, bool h264_only) {
  {
    auto& t = video.codec;
    std::lock_guard lock(t.mu);
    t.viewers.push_back({viewer, hevc_capable, h264_only});
  }
  queue_choose(video);
}

void codec_unregister_viewer(VideoServices& video, uint64_t viewer) {
  {
    auto& t = video.codec;
    std::lock_guard lock(t.mu);
    std::erase_if(t.viewers, [&](const CodecViewer& v) { return v.key == viewer; });
  }
  queue_choose(video);
}

bool codec_is_hevc(const VideoServices& video) { return video.codec.hevc.load(); }

void codec_choose(VideoServices& video, VideoHost& host) {
  std::vector<CodecViewer> viewers;
  {
    auto& t = video.codec;
    std::lock_guard lock(t.mu);
    viewers = t.viewers;
  }
  if (viewers.empty() || !host.backend) return;
  const bool setting = host.hevc_allowed ? host.hevc_allowed() : settings_load().hevc;
  const bool want = codec_want_hevc(setting, setting && host.backend->supports_hevc(), viewers);
  if (want == video.codec.hevc.load()) return;
  const bool now = host.backend->set_hevc(want);
  video.codec.hevc = now;
  const char* name = now ? "hevc" : "h264";
  spdlog::info("viewers' codec: {}", name);
  video_host_send(host, messages::server::Codec{name});
  host.backend->request_keyframe(std::nullopt);
  sharp_queue_evaluate(video);
}

}  // namespace quelt
