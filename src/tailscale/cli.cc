#include "tailscale/cli.h"

#include <fmt/format.h>

#include <mutex>

#include "base/blocking_pool.h"
#include "base/text.h"
#include "platform/process.h"

namespace quelt::tailscale {

bool tailscale_version_answers() {
  ProcessCommand cmd;
  cmd.program = "tailscale";
  cmd.args = {"version"};
  cmd.timeout = kProbeLimit;
  cmd.output_limit = 64 * 1024;
  auto out = process_run(cmd);
  return out && out->success();
}

const std::string& tailscale_cli_path() {
  static std::once_flag once;
  static std::string path;
  std::call_once(once, [] {
    // Whatever the probe says, the bare name is the only candidate here: a
    // missing tool shows up as a failed start in the run that follows.
    (void)tailscale_version_answers();
    path = "tailscale";
  });
  return path;
}

Result<Json> json_value_from_text(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
}

Result<Json> tailscale_run_blocking(const std::vector<std::string>& args, std::chrono::seconds limit) {
  const std::string what = args.empty() ? std::string() : args.front();
  ProcessCommand cmd;
  cmd.program = tailscale_cli_path();
  cmd.args = args;
  cmd.timeout = limit;
  auto out = process_run(cmd);
  if (!out) return out.error();
  if (out->timed_out) return make_error(fmt::format("tailscale {} didn't answer in {}s", what, limit.count()));
  if (!out->success()) return make_error(fmt::format("tailscale {}: {}", what, text::utf8_lossy(out->err)));
  return json_value_from_text(out->out);
}

Task<Result<Json>> tailscale_run(std::vector<std::string> args) {
  auto job = run_blocking([args = std::move(args)] { return tailscale_run_blocking(args); });
  auto got = co_await std::move(job);
  if (!got) co_return make_error("tailscale: the run failed");
  co_return std::move(*got);
}

}  // namespace quelt::tailscale
