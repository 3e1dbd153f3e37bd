// The two layers every answer of the web listener passes: the Host and
// Origin check (outermost, on the headers alone) and Cache-Control no-store.
#pragma once

#include "web/router.h"

namespace quelt::web {

// Refuses with 403 and the check's text, logging "refused <method> <path>: <text>"
// (rate-limited: a flood of refusals must not push older lines out of the log).
Guard origin_middleware();

// Sets Cache-Control: no-store on every answer, replacing a handler's value.
Layer no_store_layer();

}  // namespace quelt::web
