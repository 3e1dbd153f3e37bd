// libcurl, opened with the first HTTP request rather than linked: with the
// protocol, name and Kerberos libraries it pulls in it is a fifth of what the
// app's window would load before its first picture, and the short commands
// never use it.
#pragma once

// The calls go through pointers: the checking macros would wrap them.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include "base/result.h"
#include "base/shared_lib.h"

namespace quelt {

#define QUELT_CURL_FUNCTIONS(X) \
  X(curl_global_init)           \
  X(curl_easy_init)             \
  X(curl_easy_cleanup)          \
  X(curl_easy_reset)            \
  X(curl_easy_setopt)           \
  X(curl_easy_perform)          \
  X(curl_easy_getinfo)          \
  X(curl_easy_strerror)         \
  X(curl_slist_append)          \
  X(curl_slist_free_all)

// The library's functions under their own names.
struct CurlLib {
  QUELT_CURL_FUNCTIONS(QUELT_SHARED_LIB_POINTER)
};

// Opened once, on the first call, and kept for the life of the process; its
// global set-up done.
Result<const CurlLib*> curl_lib();

}  // namespace quelt
