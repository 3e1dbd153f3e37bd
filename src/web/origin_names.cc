#include "web/origin_names.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <system_error>
#include <thread>

#include "web/origin.h"

namespace quelt::web {

void origin_names_at_start(const std::optional<std::string>& status_url, const std::optional<std::string>& wt_host) {
  std::optional<std::string> published;
  if (status_url) {
    if (auto hp = url_host_port(*status_url)) published = hp->host;
  }
  origin_add_names(published, wt_host);
}

std::chrono::seconds RefreshSchedule::next(bool found) {
  std::chrono::seconds wait = found ? std::chrono::seconds(600) : backoff;
  backoff = std::min(backoff * 2, std::chrono::seconds(600));
  return wait;
}

namespace {

// Runs the blocking query on a thread of its own and resumes on the io_context.
boost::asio::awaitable<std::vector<std::string>> ask(boost::asio::io_context& io, const TailnetNames& names) {
  auto timer = std::make_shared<boost::asio::steady_timer>(io, std::chrono::steady_clock::time_point::max());
  auto result = std::make_shared<std::vector<std::string>>();
  try {
    std::thread([&io, names, timer, result] {
      auto got = names();
      boost::asio::post(io, [timer, result, got = std::move(got)]() mutable {
        *result = std::move(got);
        timer->cancel();
      });
    }).detach();
  } catch (const std::system_error&) {
    co_return std::vector<std::string>{};  // nothing found this time: asked again after the back-off
  }
  boost::system::error_code ec;
  co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  co_return std::move(*result);
}

}  // namespace

void origin_names_refresh_start(boost::asio::io_context& io, TailnetNames names) {
  boost::asio::co_spawn(
      io,
      [&io, names]() -> boost::asio::awaitable<void> {
        auto got = co_await ask(io, names);
        bool found = !got.empty();
        origin_add_names(got);
        RefreshSchedule schedule;
        boost::asio::steady_timer timer(io);
        for (;;) {
          timer.expires_after(schedule.next(found));
          co_await timer.async_wait(boost::asio::use_awaitable);
          got = co_await ask(io, names);
          found = !got.empty();
          origin_add_names(got);
        }
      },
      boost::asio::detached);
}

}  // namespace quelt::web
