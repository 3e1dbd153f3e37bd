// How the process's allocator treats the memory its work frees: kept while
// the work goes on (a connection's traffic, a stream's encoding), handed
// back once it has ended.
#pragma once

namespace quelt {

// Once per process: freed memory stays with the allocator instead of going
// back to the system after every large free, and buffers of a few MB come
// from the heap rather than from fresh mappings. Without this every 1 MB
// read or 64 KB write of a stream lands on pages the kernel must fault in
// and zero again.
void hold_freed_memory();

// Hands freed memory back to the system now (both the C allocator and, in
// the sanitizer build, the sanitizer's).
void trim_memory();

}  // namespace quelt
