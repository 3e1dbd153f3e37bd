#include "host/liveness.h"

#include "ipc/client.h"

#include "base/clock.h"
#include "paths/paths.h"
#include "service/service_url.h"

namespace quelt {

std::optional<Status> status_if_fresh(std::optional<Status> status) {
  if (!status || !status_is_current(status->updated, unix_time_s()) || !status_host_alive(*status)) return std::nullopt;
  return status;
}

std::vector<std::string> status_problems_text(const Status& s) {
  return status_problems(s.remote, s.capturing, s.screen_recording, s.accessibility);
}

std::vector<std::string> status_problems(std::string_view remote, bool capturing, bool screen_recording,
                                         bool accessibility) {
  std::vector<std::string> out;
  if (remote == "connecting") {
    out.push_back("still connecting to " + std::string(kServiceHost));
  } else if (remote != "ready") {
    out.emplace_back("remote access is off (quelt remote on)");
  }
  if (!capturing) {
    out.emplace_back(screen_recording ? "not capturing the screen yet" : "Screen Recording isn't allowed");
  }
  if (!accessibility) out.emplace_back("remote mouse and keyboard aren't allowed (accessibility)");
  return out;
}

std::vector<std::string> remote_problems_for_json(const std::optional<std::vector<std::string>>& problems) {
  if (problems) return *problems;
  return {"Quelt isn't running"};
}

bool host_is_live(const std::function<std::optional<uint64_t>()>& read_updated,
                  const std::function<bool()>& socket_answers) {
  auto updated = read_updated();
  if (!updated || !status_is_current(*updated, unix_time_s())) return false;
  return socket_answers();
}

bool host_is_live() {
  return host_is_live(
      [] {
        auto s = status_read();
        return s ? std::optional<uint64_t>(s->updated) : std::nullopt;
      },
      // Any reply counts; every failure is only "no host".
      [] { return ipc::ipc_request(messages::pipe::Viewers{}).ok(); });
}

}  // namespace quelt
