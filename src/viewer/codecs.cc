#include "viewer/codecs.h"

#include <opus/opus.h>

#include "codec/h264_decoder.h"
#include "viewer/decode.h"

namespace quelt::viewer {
namespace {

// A 16 x 16 constrained-baseline keyframe (SPS, PPS, one IDR slice).
constexpr uint8_t kH264Sample[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xc0, 0x0a, 0xdd, 0xec, 0x04, 0x40, 0x00, 0x00,
                                   0x03, 0x00, 0x40, 0x00, 0x00, 0x0c, 0x83, 0xc4, 0x89, 0xe0, 0x00, 0x00, 0x00, 0x01,
                                   0x68, 0xce, 0x0f, 0x2c, 0x80, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x04, 0xbc, 0x46,
                                   0x28, 0x00, 0x09, 0xc4, 0xc7, 0x00, 0x01, 0x1f, 0xa8, 0xe0, 0x00, 0x23, 0x67, 0x80};

bool h264_works() {
  auto dec = H264Decoder::create();
  if (!dec) return false;
  auto pic = h264_decode(**dec, ByteView(kH264Sample, sizeof kH264Sample));
  return pic && *pic && (**pic)->width == 16 && (**pic)->height == 16;
}

bool opus_works() {
  int err = 0;
  OpusDecoder* d = opus_decoder_create(48000, 2, &err);
  if (d == nullptr) return false;
  opus_decoder_destroy(d);
  return err == OPUS_OK;
}

}  // namespace

const std::vector<std::string>& supported_codecs() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    if (h264_works()) out.push_back("h264");
    if (opus_works()) out.push_back("opus");
    return out;
  }();
  return names;
}

std::string viewer_codecs_text() {
  std::string out;
  for (const auto& name : supported_codecs()) {
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out + "\n" + hevc_decode_report() + "\n";
}

}  // namespace quelt::viewer
