// The library's one exported symbol.
#include "app/qt/app.h"
#include "ipc/app_entry.h"

extern "C" __attribute__((visibility("default"))) int quelt_app_main(const QueltAppStart* start) {
  if (start == nullptr || start->size < sizeof(QueltAppStart)) return 2;
  return quelt::app::qt::run_app_window(*start);
}
