#include "platform/pulse_lib.h"

namespace quelt {

Result<const PulseLib*> pulse_lib() {
  static const Result<const PulseLib*> opened =
      shared_lib_load<PulseLib>(QUELT_PULSE_SONAME, [](PulseLib& t, auto&& find) {
        QUELT_PULSE_FUNCTIONS(QUELT_SHARED_LIB_FIND)
        return true;
      });
  return opened;
}

}  // namespace quelt
