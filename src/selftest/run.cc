#include "selftest/run.h"

#include <unistd.h>

#include <sys/stat.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/text.h"
#include "selftest/hook.h"
#include "selftest/run_state.h"
#include "viewer/spawn.h"

namespace quelt::selftest {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// A downloads folder this run made itself (0700), so removing it at the end
// touches nothing of anyone else's: when the usual name is taken, a fresh
// one beside it. Without it received files would land in the user's own
// Downloads folder and stay there, so the run does not go on.
Result<fs::path> make_downloads_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) {
    return make_error("couldn't make a downloads folder for the self-test: no temporary folder (" + ec.message() + ")");
  }
  fs::path dir = base / ("quelt-selftest-" + std::to_string(::getpid()));
  if (::mkdir(dir.c_str(), 0700) == 0) return dir;
  int err = errno;
  if (err == EEXIST) {
    std::string pattern = dir.string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) return fs::path(pattern);
    err = errno;
  }
  return make_error("couldn't make a downloads folder for the self-test in " + text::debug_quote(base.string()) + ": " +
                    std::strerror(err));
}

void remove_downloads_folder(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// `task_alive` follows the viewer's task, which the caller waits out.
asio::awaitable<Result<void>> viewer_selftest(Runtime& runtime, std::string token, std::string target, ReportSink print,
                                              std::weak_ptr<viewer::ViewerShared>& task_alive) {
  std::string token_copy = token;
  const std::string base = selftest_base(target);
  auto parsed = viewer::parse_target(base);
  if (!parsed) co_return make_error(text::debug_quote(target) + " names no computer to connect to");
  auto made = make_downloads_folder();
  if (!made) co_return made.error();
  const fs::path downloads = *made;
  ::setenv("QUELT_VIEWER_MUTE", "1", 1);
  ::setenv("QUELT_VIEWER_DOWNLOADS", downloads.c_str(), 1);
  parsed->token = std::move(token);
  viewer::Viewer viewer = viewer::viewer_spawn(runtime, std::move(*parsed));
  viewer.send_viewport({{1280, 720}});

  Run run;
  run.base = base;
  run.token = std::move(token_copy);
  run.viewer = &viewer;
  run.shared = viewer.shared();
  task_alive = run.shared;

  auto connecting =
      wait_until(10s, [&] { return std::holds_alternative<viewer::LinkLive>(run.shared->link_state.get()); });
  const bool live = co_await std::move(connecting);
  const std::string state = link_state_debug_text(run.shared->link_state.get());
  if (!live) {
    remove_downloads_folder(downloads);
    co_return make_error("never connected");
  }
  run.record("connect", true, state);
  // The test host's recorded input starts empty for the checks below.
  (void)hook_request(run.base, "DELETE", "/test/input");
  viewer.set_audio(true);

  for (auto check : kChecks) {
    auto step = check(run);
    co_await std::move(step);
  }

  remove_downloads_folder(downloads);
  print(report_text(run.results));
  co_return report_outcome(run.results);
}

}  // namespace

std::string selftest_base(std::string_view target) {
  while (!target.empty() && target.back() == '/') target.remove_suffix(1);
  return std::string(target);
}

std::string link_state_debug_text(const viewer::LinkState& state) {
  if (auto* c = std::get_if<viewer::LinkConnecting>(&state)) return "Connecting(" + text::debug_quote(c->text) + ")";
  if (auto* r = std::get_if<viewer::LinkRefused>(&state)) return "Refused(" + text::debug_quote(r->text) + ")";
  return "Live";
}

Result<void> viewer_selftest_run(Runtime& runtime, std::string token, std::string target, ReportSink print) {
  std::weak_ptr<viewer::ViewerShared> task_alive;
  auto done = asio::co_spawn(
      runtime.context(), viewer_selftest(runtime, std::move(token), std::move(target), std::move(print), task_alive),
      asio::use_future);
  // Every wait of the run has its own limit, so this one needs none.
  Result<void> result;
  try {
    result = done.get();
  } catch (const std::exception& e) {
    result = make_error(std::string("the self-test stopped: ") + e.what());
  }
  // The host lists the run's viewer until its connection is closed.
  (void)viewer::viewer_wait_closed(task_alive, 5s);
  return result;
}

Result<void> viewer_selftest_command(std::string token, std::string target) {
  auto runtime = Runtime::build(4);
  if (!runtime) return runtime.error();
  return viewer_selftest_run(**runtime, std::move(token), std::move(target), [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  });
}

}  // namespace quelt::selftest
