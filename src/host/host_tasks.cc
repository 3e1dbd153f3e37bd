#include "host/host_tasks.h"

#include <memory>
#include <mutex>

namespace quelt {

namespace {

std::mutex g_mu;
// Never destroyed: a task may end after the process's statics.
TaskGroup* g_tasks = nullptr;

}  // namespace

TaskGroup& host_tasks(boost::asio::io_context& io) {
  std::lock_guard lock(g_mu);
  if (!g_tasks) g_tasks = new TaskGroup(io.get_executor());
  return *g_tasks;
}

void host_tasks_end() {
  TaskGroup* tasks = nullptr;
  {
    std::lock_guard lock(g_mu);
    tasks = g_tasks;
  }
  if (tasks) tasks->end();
}

}  // namespace quelt
