#include "codec/h264_decoder.h"

#include <wels/codec_api.h>

#include <cmath>
#include <cstring>
#include <string>

namespace quelt {

Result<std::unique_ptr<H264Decoder>> H264Decoder::create() {
  std::unique_ptr<H264Decoder> d(new H264Decoder());
  if (WelsCreateDecoder(&d->dec_) != 0 || !d->dec_) {
    d->dec_ = nullptr;
    return make_error("openh264: can't create the decoder");
  }
  SDecodingParam p{};
  p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (d->dec_->Initialize(&p) != 0) return make_error("openh264: can't initialise the decoder");
  return d;
}

H264Decoder::~H264Decoder() {
  if (!dec_) return;
  dec_->Uninitialize();
  WelsDestroyDecoder(dec_);
}

Result<std::optional<I420View>> H264Decoder::decode_view(std::span<const uint8_t> au) {
  uint8_t* planes[3] = {};
  SBufferInfo info{};
  DECODING_STATE s = dec_->DecodeFrameNoDelay(au.data(), static_cast<int>(au.size()), planes, &info);
  if (s != dsErrorFree) return make_error("decode: state " + std::to_string(int(s)));
  if (info.iBufferStatus != 1) {
    int remaining = 0;
    dec_->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining);
    if (remaining <= 0) return std::optional<I420View>{};
    info = SBufferInfo{};
    if (dec_->FlushFrame(planes, &info) != dsErrorFree || info.iBufferStatus != 1) {
      return std::optional<I420View>{};
    }
  }
  const auto& sys = info.UsrData.sSystemBuffer;
  I420View view;
  view.width = static_cast<uint64_t>(sys.iWidth);
  view.height = static_cast<uint64_t>(sys.iHeight);
  view.y = planes[0];
  view.u = planes[1];
  view.v = planes[2];
  view.y_stride = sys.iStride[0];
  view.uv_stride = sys.iStride[1];
  return std::optional<I420View>{view};
}

Result<std::optional<I420Picture>> H264Decoder::decode(std::span<const uint8_t> au) {
  auto got = decode_view(au);
  if (!got) return got.error();
  if (!*got) return std::optional<I420Picture>{};
  const I420View& v = **got;
  I420Picture pic;
  pic.width = v.width;
  pic.height = v.height;
  auto copy = [](std::vector<uint8_t>& dst, const uint8_t* src, uint64_t w, uint64_t h, int stride) {
    dst.resize(w * h);
    for (uint64_t r = 0; r < h; ++r) std::memcpy(dst.data() + r * w, src + r * stride, w);
  };
  copy(pic.y, v.y, pic.width, pic.height, v.y_stride);
  copy(pic.u, v.u, pic.width / 2, pic.height / 2, v.uv_stride);
  copy(pic.v, v.v, pic.width / 2, pic.height / 2, v.uv_stride);
  return std::optional<I420Picture>{std::move(pic)};
}

double psnr(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

}  // namespace quelt
