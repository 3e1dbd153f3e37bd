#include "codec/soft_encoder.h"

#include <spdlog/spdlog.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <string>

#include "codec/yuv.h"

namespace quelt {

Result<std::unique_ptr<SoftEncoder>> SoftEncoder::create(uint64_t width, uint64_t height, uint32_t fps,
                                                         uint32_t bitrate, double scale) {
  std::unique_ptr<SoftEncoder> e(new SoftEncoder());
  e->width_ = width;
  e->height_ = height;
  e->divisor_ = (scale <= 0.5 || width * height > 4'096'000) ? 2 : 1;
  // A picture the library can't take even so is made smaller again, so that it
  // is always encoded rather than failing every frame.
  auto fits = [&](uint32_t d) {
    const uint64_t w = (width / d) & ~uint64_t{1}, h = (height / d) & ~uint64_t{1};
    return std::max(w, h) <= 3840 && std::min(w, h) <= 2160;
  };
  while (!fits(e->divisor_)) e->divisor_ *= 2;
  e->ew_ = (width / e->divisor_) & ~uint64_t{1};
  e->eh_ = (height / e->divisor_) & ~uint64_t{1};
  e->fps_ = fps;
  e->bitrate_ = bitrate;
  e->y_.assign(e->ew_ * e->eh_, 0);
  const uint64_t cw = width / e->divisor_ / 2, ch = height / e->divisor_ / 2;
  e->u_.assign(cw * ch, 0);
  e->v_.assign(cw * ch, 0);
  if (int rv = WelsCreateSVCEncoder(&e->enc_); rv != 0 || !e->enc_) {
    e->enc_ = nullptr;
    return make_error("openh264: can't create the encoder (error " + std::to_string(rv) + ")");
  }
  return e;
}

SoftEncoder::~SoftEncoder() {
  if (!enc_) return;
  if (initialised_) enc_->Uninitialize();
  WelsDestroySVCEncoder(enc_);
}

Result<void> SoftEncoder::initialise() {
  const uint64_t longer = std::max(ew_, eh_), shorter = std::min(ew_, eh_);
  if (longer > 3840 || shorter > 2160) {
    return make_error("encode: Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical");
  }
  SEncParamExt p;
  enc_->GetDefaultParams(&p);
  p.iUsageType = SCREEN_CONTENT_REAL_TIME;
  p.iPicWidth = static_cast<int>(ew_);
  p.iPicHeight = static_cast<int>(eh_);
  p.iRCMode = RC_BITRATE_MODE;
  p.iTargetBitrate = static_cast<int>(std::min<uint32_t>(bitrate_, INT32_MAX));
  p.fMaxFrameRate = static_cast<float>(fps_);
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  auto& l = p.sSpatialLayers[0];
  l.iVideoWidth = p.iPicWidth;
  l.iVideoHeight = p.iPicHeight;
  l.fFrameRate = static_cast<float>(fps_);
  l.iSpatialBitrate = p.iTargetBitrate;
  l.iMaxSpatialBitrate = p.iTargetBitrate;
  l.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  l.sSliceArgument.uiSliceNum = 1;
  l.bVideoSignalTypePresent = false;
  p.iComplexityMode = MEDIUM_COMPLEXITY;
  p.uiIntraPeriod = 15 * std::max<uint32_t>(fps_, 1);
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bEnableFrameSkip = false;
  p.iMinQp = 0;
  p.iMaxQp = 51;
  p.bEnableLongTermReference = false;
  p.iLtrMarkPeriod = 30;
  p.iMultipleThreadIdc = static_cast<unsigned short>(std::min<uint32_t>(encoder_threads(), 4));
  p.iLoopFilterDisableIdc = 0;
  p.bEnableDenoise = false;
  p.bEnableBackgroundDetection = true;
  p.bEnableAdaptiveQuant = true;
  p.bEnableSceneChangeDetect = true;
  int quiet = 0;  // also before initialising, so that its parameter notes stay out of our log
  enc_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
  if (int rv = enc_->InitializeExt(&p); rv != 0) {
    return make_error("encode: can't initialise OpenH264 (error " + std::to_string(rv) + ")");
  }
  initialised_ = true;
  int trace = 0;
  enc_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
  int format = videoFormatI420;
  enc_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  return {};
}

void SoftEncoder::set_bitrate(uint32_t bitrate) {
  bitrate_ = bitrate;
  if (!initialised_) return;  // the configuration made at the first frame takes it
  SBitrateInfo info;
  info.iLayer = SPATIAL_LAYER_ALL;
  info.iBitrate = static_cast<int>(std::min<uint32_t>(bitrate, INT32_MAX));
  enc_->SetOption(ENCODER_OPTION_BITRATE, &info);
}

Result<std::optional<EncodedUnit>> SoftEncoder::encode(const CapturedFrame& picture, bool keyframe) {
  if (ew_ >= 2 && eh_ >= 2) {
    if (picture.width < ew_ * divisor_ || picture.height < eh_ * divisor_ || picture.stride < picture.width * 4 ||
        picture.pixels.size() < picture.stride * (picture.height - 1) + picture.width * 4) {
      return make_error("encode: the picture doesn't match the encoder's size");
    }
    yuv_convert_i420(yuv_source(picture), divisor_, ew_, eh_, y_.data(), u_.data(), v_.data(), encoder_threads());
  }
  if (!initialised_) {
    if (auto r = initialise(); !r.ok()) return r.error();
  }
  if (keyframe) enc_->ForceIntraFrame(true);
  SSourcePicture src{};
  src.iColorFormat = videoFormatI420;
  src.iStride[0] = static_cast<int>(ew_);
  src.iStride[1] = src.iStride[2] = static_cast<int>(ew_ / 2);
  src.pData[0] = y_.data();
  src.pData[1] = u_.data();
  src.pData[2] = v_.data();
  src.iPicWidth = static_cast<int>(ew_);
  src.iPicHeight = static_cast<int>(eh_);
  src.uiTimeStamp = 0;
  SFrameBSInfo info{};
  if (int rv = enc_->EncodeFrame(&src, &info); rv != 0) {
    return make_error("encode: OpenH264 failed (error " + std::to_string(rv) + ")");
  }
  EncodedUnit unit;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    size_t len = 0;
    for (int n = 0; n < layer.iNalCount; ++n) len += static_cast<size_t>(layer.pNalLengthInByte[n]);
    unit.bytes.insert(unit.bytes.end(), layer.pBsBuf, layer.pBsBuf + len);
  }
  if (!slices_set_) {
    slices_set_ = true;
    const uint32_t threads = encoder_threads();
    if (threads >= 2) {
      SEncParamExt p;
      if (enc_->GetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p) == 0) {
        const uint32_t slices = std::min<uint32_t>(threads, 4);
        p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
        p.sSpatialLayers[0].sSliceArgument.uiSliceNum = slices;
        p.iMultipleThreadIdc = static_cast<unsigned short>(slices);
        if (enc_->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p) != 0) {
          spdlog::warn("openh264: couldn't split into {} slices", slices);
        }
      }
    }
  }
  if (unit.bytes.empty()) return std::optional<EncodedUnit>{};
  unit.keyframe = info.eFrameType == videoFrameTypeIDR || info.eFrameType == videoFrameTypeI;
  return std::optional<EncodedUnit>{std::move(unit)};
}

}  // namespace quelt
