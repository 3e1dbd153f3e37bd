#include "base/process_thread.h"

#include <thread>

#include "base/thread_name.h"

namespace quelt {

void thread_for_process_life(std::string name, std::function<void()> body) {
  std::thread([name = std::move(name), body = std::move(body)] {
    set_thread_name(name);
    body();
  }).detach();  // the process's end is its end
}

}  // namespace quelt
