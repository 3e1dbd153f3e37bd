// A small program for the prompts' pseudo-terminal tests: runs one prompt
// and prints its outcome on standard output ("result: ..." or "error: ...").
//   prompt_program [--ignore-hup] select <count> | confirm <yes|no> | hidden | spinner [<ms>] | styled
//                  [--stderr <file>]
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/prompt.h"
#include "secrets/token.h"

using namespace quelt;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[args.size() - 2] == "--stderr") {
    int fd = ::open(args.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, 2) < 0) return 3;
    args.resize(args.size() - 2);
  }
  if (!args.empty() && args[0] == "--ignore-hup") {
    ::signal(SIGHUP, SIG_IGN);  // as nohup starts it
    args.erase(args.begin());
  }
  if (args.empty()) return 2;
  auto terminal = terminal_stderr();
  cli::Prompts prompts(*terminal);
  std::string result;
  Result<void> failed;
  if (args[0] == "select" && args.size() == 2) {
    const std::vector<cli::SelectItem> all = {{"Alpha", "the first"}, {"Beta", ""}, {"Gamma", "the last"}};
    std::vector<cli::SelectItem> items(all.begin(), all.begin() + std::min<size_t>(all.size(), std::stoul(args[1])));
    auto r = prompts.select("Pick one", items);
    if (r)
      result = items[*r].label;
    else
      failed = r.error();
  } else if (args[0] == "confirm" && args.size() == 2) {
    auto r = prompts.confirm("Go on?", args[1] == "yes");
    if (r)
      result = *r ? "yes" : "no";
    else
      failed = r.error();
  } else if (args[0] == "hidden") {
    auto r = prompts.hidden("New access token", [](std::string_view t) -> std::optional<std::string> {
      auto fits = token_rule_check(t);
      return fits ? std::nullopt : std::optional<std::string>(fits.message());
    });
    if (r)
      result = *r;
    else
      failed = r.error();
  } else if (args[0] == "spinner") {
    cli::Spinner spin(prompts, "Starting Quelt");
    std::this_thread::sleep_for(std::chrono::milliseconds(args.size() > 1 ? std::stoi(args[1]) : 400));
    failed = spin.stop("Quelt is running");
    result = "stopped";
  } else if (args[0] == "styled") {
    failed = prompts.line(cli::LineKind::kRemark, "Open " + prompts.url("http://localhost:8080/") + " or run " +
                                                      prompts.command("quelt link") + ".");
    result = "styled";
  } else {
    return 2;
  }
  if (!failed) {
    std::printf("error: %s\n", failed.message().c_str());
    return 1;
  }
  std::printf("result: %s\n", result.c_str());
  return 0;
}
