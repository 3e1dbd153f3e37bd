#include "testmode/switch.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

namespace quelt {

namespace {

std::atomic<bool> g_test_mode{false};

struct Records {
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> list;
};

Records& records() {
  static Records* r = new Records();
  return *r;
}

}  // namespace

bool test_mode_enabled() { return g_test_mode.load(std::memory_order_acquire); }
void test_mode_enable() { g_test_mode.store(true, std::memory_order_release); }
void test_mode_set(bool on) { g_test_mode.store(on, std::memory_order_release); }

void testmode_record(std::string kind, nlohmann::ordered_json value) {
  if (!test_mode_enabled()) return;
  auto& r = records();
  std::lock_guard lock(r.mu);
  r.list.emplace_back(std::move(kind), std::move(value));
}

std::vector<nlohmann::ordered_json> testmode_records(std::string_view kind) {
  auto& r = records();
  std::vector<nlohmann::ordered_json> out;
  std::lock_guard lock(r.mu);
  for (const auto& [k, v] : r.list)
    if (k == kind) out.push_back(v);
  return out;
}

nlohmann::ordered_json json_f32(float v) {
  if (!std::isfinite(v)) return nullptr;
  return static_cast<double>(v);
}

}  // namespace quelt
