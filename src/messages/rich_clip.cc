#include "messages/rich_clip.h"

#include "json/declare.h"

namespace quelt::messages {

QUELT_JSON_RECORD(RichClip, QUELT_F(text, defaulted), QUELT_F(html, defaulted), QUELT_F(image, defaulted));

}  // namespace quelt::messages
