// Reading what the rendezvous service relays: the one-line candidate summary
// of a browser's offer for the log, and one text frame of the link.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "messages/rendezvous.h"

namespace quelt::remote {

// "2 host v4, 1 srflx v6": the offer's candidates counted by type and address
// family ("mdns" for .local names), keys in byte order; "no candidates" when
// none. Malformed candidate lines are skipped.
std::string sdp_candidate_summary(std::string_view sdp);

// One JSON value of the message family, only white space after it. Errors
// carry the decoder's words ("… expected struct variant FromIntroducer::Offer").
Result<messages::FromIntroducer> introducer_parse_message(std::string_view frame);

}  // namespace quelt::remote
