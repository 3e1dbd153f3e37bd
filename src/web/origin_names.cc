#include "web/origin_names.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/blocking_pool.h"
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

boost::asio::awaitable<std::vector<std::string>> ask(const TailnetNames& names) {
  auto job = run_blocking(names);
  auto got = co_await std::move(job);
  co_return got ? std::move(*got) : std::vector<std::string>{};
}

}  // namespace

namespace {

void refresh_start(boost::asio::io_context& io, TailnetNames names, bool found) {
  boost::asio::co_spawn(
      io,
      [&io, names, found]() mutable -> boost::asio::awaitable<void> {
        RefreshSchedule schedule;
        boost::asio::steady_timer timer(io);
        for (;;) {
          timer.expires_after(schedule.next(found));
          co_await timer.async_wait(boost::asio::use_awaitable);
          auto asking = ask(names);
          auto got = co_await std::move(asking);
          found = !got.empty();
          origin_add_names(got);
        }
      },
      boost::asio::detached);
}

}  // namespace

boost::asio::awaitable<void> origin_names_tailnet_start(boost::asio::io_context& io, TailnetNames names) {
  auto asking = ask(names);
  auto got = co_await std::move(asking);
  origin_add_names(got);
  refresh_start(io, std::move(names), !got.empty());
}

}  // namespace quelt::web
