// The library's exported symbols: the app's entry and the support window's.
#include "app/qt/app.h"
#include "app/qt/support_window.h"
#include "base/blocking_pool.h"
#include "ipc/app_entry.h"
#include "ipc/support_entry.h"
#include "nearby/browse.h"

extern "C" __attribute__((visibility("default"))) int quelt_app_main(const QueltAppStart* start) {
  if (start == nullptr || start->size < sizeof(QueltAppStart)) return 2;
  const int status = quelt::app::qt::run_app_window(*start);
  // This library's own browsing and pool: their threads end with the entry.
  quelt::nearby::nearby_stop_browsing();
  quelt::blocking_pool_end();
  return status;
}

extern "C" __attribute__((visibility("default"))) int quelt_support_main(const QueltSupportStart* start) {
  if (start == nullptr || start->size < sizeof(QueltSupportStart)) return 2;
  return quelt::app::qt::run_support_window(*start);
}
