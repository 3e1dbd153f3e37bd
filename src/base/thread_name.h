// Threads carry names ("quelt-" plus a role) so that debuggers and logs tell them apart.
#pragma once

#include <string>

namespace quelt {

// Names the calling thread; Linux keeps at most 15 bytes, so longer names are cut.
void set_thread_name(const std::string& name);

}  // namespace quelt
