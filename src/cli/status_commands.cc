#include "cli/status_commands.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

#include "base/text.h"
#include "base/version.h"
#include "cli/host_commands.h"
#include "cli/runner.h"
#include "host/liveness.h"
#include "ipc/client.h"
#include "ipc/launcher.h"
#include "ipc/names.h"
#include "messages/pipe.h"
#include "paths/paths.h"
#include "platform/sysinfo.h"
#include "platform/uinput.h"
#include "service/service_url.h"
#include "settings/store.h"
#include "testmode/switch.h"

namespace quelt::cli {

namespace fs = std::filesystem;

namespace {

// "  word:" filled with spaces to 20 characters, then the value.
std::string labelled(std::string_view label, std::string_view value) {
  std::string line = "  " + std::string(label) + ":";
  line.resize(20, ' ');
  return line + std::string(value) + "\n";
}

std::string capturing_text(const Status& s) {
  if (!s.capturing) return "no";
  return s.idle ? "no (nobody is viewing; starts when someone connects)" : "yes";
}

std::string remote_text(std::string_view remote) {
  if (remote == "connecting") return "connecting to " + std::string(kServiceHost) + "\xE2\x80\xA6";
  if (remote == "ready") return "ready (quelt link makes a link)";
  return "off (quelt remote on)";
}

}  // namespace

StatusFacts status_facts_now() {
  StatusFacts facts;
  facts.now = static_cast<uint64_t>(std::time(nullptr));
  facts.launcher_installed = ipc::launcher_installed();
  facts.run_script = checkout_run_script("/proc/self/exe");
  facts.controllers = test_mode_enabled() ? Result<void>{} : uinput_check();
  if (auto stored = settings_read_stored(); stored.state == StoredSettings::State::kInvalid) {
    facts.settings_problem =
        settings_path().string() + " couldn't be used (" + stored.problem + "); " + std::string(kSafeSideText);
  }
  return facts;
}

std::string status_unwritable_text() {
  return "Quelt is running, but it can't write its status in " + config_dir().string() +
         " (a full disk or a read-only folder?); see its log in " + host_log_dir().string() + ".";
}

std::string status_report_text(const std::optional<Status>& status, const StatusFacts& facts) {
  if (facts.silent_host) {
    const std::string n = std::to_string(*facts.silent_host);
    const std::string who = *facts.silent_host == 0 ? "Quelt is running" : "Quelt is running (pid " + n + ")";
    if (facts.silent_host_paused) {
      return who + " but doesn't answer: it is paused. Let it go on with kill -CONT " + n + ".\n";
    }
    return who + " but doesn't answer: it may be stuck. See its log in " + host_log_dir().string() +
           (*facts.silent_host == 0 ? std::string(".") : ", or end it with kill " + n + ".") + "\n";
  }
  if ((!status || !status_is_current(status->updated, facts.now)) && facts.socket_answers) {
    return status_unwritable_text() + "\n";
  }
  if (!status || !status_is_current(status->updated, facts.now)) {
    // The host's own log, and the supervisor's beside it, which says why a
    // host didn't start: only those there are.
    std::string hint;
    if (facts.launcher_installed) {
      std::vector<std::string> logs;
      for (const char* name : {"host.log", "agent.log"}) {
        std::error_code ec;
        if (fs::exists(host_log_dir() / name, ec)) logs.push_back((host_log_dir() / name).string());
      }
      hint = logs.empty() ? " It has written no log yet in " + host_log_dir().string() + "."
                          : " Check " + text::join(logs, " and ") + ".";
    } else {
      hint = facts.run_script ? " Start it with `" + facts.run_script->string() + "`."
                              : std::string(" Run `quelt setup`.");
    }
    return "Quelt isn't running." + hint + "\n";
  }
  const Status& s = *status;
  std::string out = "Quelt " + s.version + " running (pid " + std::to_string(s.pid) + ")\n";
  out += labelled("capturing", capturing_text(s));
  out += labelled("remote", remote_text(s.remote));
  out += labelled("controllers",
                  facts.controllers ? std::string("yes (uinput)") : "no: " + facts.controllers.error().message);
  if (s.url) out += labelled("open", *s.url);
  if (facts.settings_problem) out += labelled("settings", *facts.settings_problem);
  if (s.control) {
    out += labelled("control", "couldn't be made (" + *s.control + "); quelt viewers and the like fail");
  } else if (facts.socket_problem) {
    out += labelled("control", "can't be reached (" + *facts.socket_problem + "); quelt viewers and the like fail");
  }
  auto problems = status_problems_text(s);
  if (problems.empty()) {
    out += "Ready to be reached from anywhere: yes\n";
  } else {
    out += "Ready to be reached from anywhere: no, " + text::join(problems, "; ") + "\n";
  }
  return out;
}

int status_report(bool json, const Print& print) {
  const auto read = status_read();
  const auto fresh = status_if_fresh(read);
  StatusFacts facts = status_facts_now();
  // A live host answers at once: a paused or stuck one is said, not waited for.
  ipc::IpcClientOptions quick;
  quick.limit = std::chrono::seconds(5);
  auto asked = ipc::ipc_request(messages::pipe::Viewers{}, quick);
  if (!fresh) facts.socket_answers = asked.ok();
  if (!asked && asked.message().starts_with(messages::kPipeNoReply) && ipc::ipc_folder_served_by_another()) {
    facts.silent_host = read ? read->pid : 0;
    facts.silent_host_paused = *facts.silent_host != 0 && status_process_paused(*facts.silent_host);
  } else if (fresh && !asked) {
    facts.socket_problem = asked.message();
  }
  print(json ? status_json_text(fresh) : status_report_text(fresh, facts));
  // The JSON says it in "running"; scripts reading it keep their exit status 0.
  return fresh || json || facts.socket_answers || facts.silent_host ? 0 : kStatusNotRunning;
}

}  // namespace quelt::cli
