// The app process's heap rule, set once at its start (and by whatever
// stands in for the app's process, such as its benches).
#pragma once

namespace quelt::app::qt {

// The allocator otherwise raises its thresholds to the largest block freed:
// after a 1080p view every thread's heap kept a picture or two of free
// memory to the process's end, and frames bigger than the threshold of the
// moment each came as fresh pages. Fixed, pictures come from the heap and a
// heap whose free top passes 1 MiB gives it back.
void keep_heap_lean();

}  // namespace quelt::app::qt
