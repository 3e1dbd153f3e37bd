// What a host's signature over a rendezvous answer covers, for the host that
// signs it and every peer that checks it: "quelt-rtc-v1", a line feed, the
// offer SDP as sent, a line feed, "--", a line feed, the answer SDP as sent.
#pragma once

#include <string>
#include <string_view>

namespace quelt::rtc {

std::string rtc_signed_text(std::string_view offer_sdp, std::string_view answer_sdp);

}  // namespace quelt::rtc
