#include "rtc/nice_lib.h"

namespace quelt::rtc {

Result<const NiceLib*> nice_lib() {
  static const Result<const NiceLib*> opened = shared_lib_load<NiceLib>(QUELT_NICE_SONAME, [](NiceLib& t, auto&& find) {
    QUELT_NICE_FUNCTIONS(QUELT_SHARED_LIB_FIND)
    return true;
  });
  return opened;
}

}  // namespace quelt::rtc
