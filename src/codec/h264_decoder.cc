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

Result<std::optional<I420Picture>> H264Decoder::decode(std::span<const uint8_t> au) {
  uint8_t* planes[3] = {};
  SBufferInfo info{};
  DECODING_STATE s = dec_->DecodeFrameNoDelay(au.data(), static_cast<int>(au.size()), planes, &info);
  if (s != dsErrorFree) return make_error("decode: state " + std::to_string(int(s)));
  if (info.iBufferStatus != 1) return std::optional<I420Picture>{};
  I420Picture pic;
  const auto& sys = info.UsrData.sSystemBuffer;
  pic.width = static_cast<uint64_t>(sys.iWidth);
  pic.height = static_cast<uint64_t>(sys.iHeight);
  auto copy = [](std::vector<uint8_t>& dst, const uint8_t* src, uint64_t w, uint64_t h, int stride) {
    dst.resize(w * h);
    for (uint64_t r = 0; r < h; ++r) std::memcpy(dst.data() + r * w, src + r * stride, w);
  };
  copy(pic.y, planes[0], pic.width, pic.height, sys.iStride[0]);
  copy(pic.u, planes[1], pic.width / 2, pic.height / 2, sys.iStride[1]);
  copy(pic.v, planes[2], pic.width / 2, pic.height / 2, sys.iStride[1]);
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
