#include "rtc/signed_text.h"

namespace quelt::rtc {

std::string rtc_signed_text(std::string_view offer_sdp, std::string_view answer_sdp) {
  std::string out = "quelt-rtc-v1\n";
  out.reserve(out.size() + offer_sdp.size() + 4 + answer_sdp.size());
  out += offer_sdp;
  out += "\n--\n";
  out += answer_sdp;
  return out;
}

}  // namespace quelt::rtc
