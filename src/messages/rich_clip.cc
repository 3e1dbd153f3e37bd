#include "messages/rich_clip.h"

#include "json/declare.h"

namespace quelt::messages {

QUELT_JSON_RECORD(RichClip, QF(text, defaulted), QF(html, defaulted), QF(image, defaulted));

}  // namespace quelt::messages
