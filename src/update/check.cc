#include "update/check.h"

#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/blocking_pool.h"
#include "base/ip.h"
#include "base/log.h"
#include "base/task_group.h"
#include "base/text.h"
#include "base/url.h"
#include "base/version.h"
#include "paths/paths.h"
#include "platform/http_client.h"
#include "policy/managed.h"
#include "push/deliver.h"
#include "service/service_url.h"
#include "testmode/switch.h"
#include "update/version.h"

namespace quelt::update {

namespace {

std::mutex latest_lock;
std::optional<std::string> latest;

bool loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  auto ip = ip_parse(host);
  return ip && ip_is_loopback(*ip);
}

boost::asio::awaitable<void> check_loop(std::chrono::milliseconds period,
                                        std::shared_ptr<const push::PushSender> push) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    auto fetch = run_blocking([] { return update_check_once(); });
    auto fetched = co_await std::move(fetch);
    update_check_note(fetched ? *fetched : std::nullopt, *push);
    timer.expires_after(period);
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return;
  }
}

}  // namespace

Result<std::string> update_base_checked() {
  std::string base = update_base_url();
  auto parts = url_split(base);
  const bool ok = parts && base.find_first_of(" \t\r\n") == std::string::npos &&
                  (base.starts_with("https://") || (base.starts_with("http://") && loopback_host(parts->host)));
  if (!ok) return make_error("the update service must use https: " + base);
  return base;
}

std::optional<std::string> update_refusal() {
  const ManagedPolicies policies = policy_read_managed();
  if (auto it = policies.find("updates"); it != policies.end() && it->second != "on")
    return "Updates are managed by your organization.";
  if (machine_install_dir(machine_config_dir() / "install-dir"))
    return "Quelt is installed for everyone on this computer: an administrator updates it with the system's "
           "package manager.";
  return std::nullopt;
}

std::optional<std::string> update_check_once() {
  auto base = update_base_checked();
  if (!base) return std::nullopt;
  HttpRequest get;
  get.url = *base + "/version.json";
  get.timeout = std::chrono::seconds(10);
  auto answer = http_ok(http_client().send(get), get.url);
  if (!answer) return std::nullopt;
  auto doc = nlohmann::json::parse(answer->body, nullptr, false);
  if (!doc.is_object() || !doc.contains("version") || !doc["version"].is_string()) return std::nullopt;
  return doc["version"].get<std::string>();
}

void update_check_note(const std::optional<std::string>& fetched, const push::PushSender& push) {
  if (!fetched) {
    spdlog::debug("version check failed");
    return;
  }
  std::lock_guard hold(latest_lock);
  if (version_is_newer(*fetched, kVersion) && latest != fetched) {
    spdlog::info("update available: {} \u2192 {}", kVersion, log_escape(*fetched));
    push.notify("Quelt update ready", "Version " + *fetched + " is out (you have " + kVersion + ").", "update");
  }
  latest = fetched;
}

std::optional<std::string> update_available() {
  if (update_refusal()) return std::nullopt;
  std::lock_guard hold(latest_lock);
  if (latest && version_is_newer(*latest, kVersion)) return latest;
  return std::nullopt;
}

void update_check_start(TaskGroup& tasks, std::chrono::milliseconds period,
                        std::shared_ptr<const push::PushSender> push) {
  tasks.spawn_until_end(check_loop(period, std::move(push)));
}

void update_check_init(TaskGroup& tasks, std::shared_ptr<const push::PushSender> push) {
  if (const char* test = std::getenv("QUELT_TEST_LATEST"); test != nullptr && text::utf8_valid(test)) {
    std::lock_guard hold(latest_lock);
    latest = test;
    return;
  }
  if (test_mode_enabled() || update_refusal()) return;
  update_check_start(tasks, kCheckPeriod, std::move(push));
}

void update_latest_clear() {
  std::lock_guard hold(latest_lock);
  latest.reset();
}

}  // namespace quelt::update
