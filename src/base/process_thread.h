// Threads that last as long as the process: each either ends the process
// itself or blocks where nothing can interrupt it, so no owner could join
// it. Every such thread starts here.
#pragma once

#include <functional>
#include <string>

namespace quelt {

// Starts `body` on a thread named `name` that nothing joins.
void thread_for_process_life(std::string name, std::function<void()> body);

}  // namespace quelt
