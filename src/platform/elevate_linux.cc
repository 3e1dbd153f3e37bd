#include "platform/elevate.h"

#include <string_view>

namespace quelt {

namespace {

std::string first_line(std::string_view text) {
  const auto end = text.find('\n');
  return std::string(text.substr(0, end));
}

}  // namespace

std::string elevation_failure(const Result<ProcessOutput>& ran, const std::string& command) {
  const std::string instead = ": run it as root instead: sudo " + command;
  if (!ran) return "pkexec isn't installed (Debian's package pkexec)" + instead;
  if (ran->timed_out) return "nobody answered the administrator's password prompt in time";
  // pkexec's own codes: 126 for a dismissed prompt, 127 when it couldn't
  // ask or wasn't allowed; its line on standard error says which.
  if (ran->exit_code == 126) return "administrator approval was declined";
  const std::string said = first_line(ran->err);
  if (ran->exit_code == 127) {
    if (said.find("No authentication agent") != std::string::npos)
      return "no polkit agent runs in this session to ask for the password" + instead;
    if (said.find("Not authorized") != std::string::npos)
      return "this user isn't allowed to act as administrator" + instead;
    // pkexec asks polkit's daemon on the system bus; without it, nobody.
    if (said.starts_with("Error getting authority")) return "polkit isn't running here (no system bus)" + instead;
    if (said.find("org.freedesktop.PolicyKit1") != std::string::npos ||
        said.find("Error checking for authorization") != std::string::npos)
      return "polkit isn't running" + instead;
  }
  if (ran->signal != 0) return "the step run as administrator ended by signal " + std::to_string(ran->signal);
  return "the step run as administrator failed (exit " + std::to_string(ran->exit_code) + ")" +
         (said.empty() ? std::string() : ": " + said);
}

Result<void> elevated_run(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout) {
  ProcessCommand c;
  c.program = "pkexec";
  c.args = {program};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.timeout = timeout;
  auto ran = process_run(c);
  if (ran && ran->success()) return {};
  std::string command = program;
  for (const std::string& a : args) command += " " + a;
  return make_error(elevation_failure(ran, command));
}

}  // namespace quelt
