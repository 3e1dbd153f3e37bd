// CPU time of this process's threads by name, for benchmarks that must tell
// the host's share from the share of what feeds or watches it. A thread
// takes its creator's name until it names itself, so a benchmark names its
// main thread before starting the threads it wants counted under that name.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <time.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace quelt::bench {

struct ThreadCpu {
  std::string name;
  double seconds = 0;
};

// Every thread of the process now, by thread id.
inline std::map<pid_t, ThreadCpu> threads_cpu() {
  std::map<pid_t, ThreadCpu> out;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const auto tid = static_cast<pid_t>(std::stol(e->d_name));
    // The kernel's per-thread scheduler clock, as pthread_getcpuclockid builds it.
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    timespec t{};
    if (::clock_gettime(clock, &t) != 0) continue;  // ended meanwhile
    ThreadCpu c;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::getline(comm, c.name);
    c.seconds = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    out.emplace(tid, std::move(c));
  }
  ::closedir(dir);
  return out;
}

// CPU seconds between two snapshots of the threads `pick` takes, by id and
// name (a thread new in `after` counts from zero; one that ended is lost).
template <class Pick>
double threads_cpu_between(const std::map<pid_t, ThreadCpu>& before, const std::map<pid_t, ThreadCpu>& after,
                           Pick pick) {
  double sum = 0;
  for (const auto& [tid, c] : after) {
    if (!pick(tid, c.name)) continue;
    auto it = before.find(tid);
    sum += c.seconds - (it == before.end() ? 0 : it->second.seconds);
  }
  return sum;
}

// User and system seconds another process has used so far, from /proc; 0
// when it is gone.
inline double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');  // the name may hold spaces
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(text.substr(name_end + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace quelt::bench
