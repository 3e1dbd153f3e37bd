#include "platform/curl_lib.h"

namespace quelt {

Result<const CurlLib*> curl_lib() {
  static const Result<const CurlLib*> opened = [] {
    auto lib = shared_lib_load<CurlLib>(QUELT_CURL_SONAME, [](CurlLib& t, auto&& find) {
      QUELT_CURL_FUNCTIONS(QUELT_SHARED_LIB_FIND)
      return true;
    });
    // Once, before any handle: the static's guard keeps other threads out.
    if (lib) (*lib)->curl_global_init(CURL_GLOBAL_DEFAULT);
    return lib;
  }();
  return opened;
}

}  // namespace quelt
