#include "web/util.h"

#include <unistd.h>

#include <atomic>

#include "base/atomic_file.h"

namespace quelt::web {
namespace {

std::atomic<uint64_t> g_temp_counter{0};

}  // namespace

std::string next_temp_name_for_tests() {
  return "tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_temp_counter.load());
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  AtomicWriteOptions options;
  options.temp_path = target.parent_path() /
                      ("tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_temp_counter.fetch_add(1)));
  options.dir_mode = 0700;
  auto r = quelt::write_file_atomic(target, bytes, options);
  if (!r) return make_error("writing " + target.string() + ": " + r.message());
  return {};
}

std::string bind_list_text(const std::optional<std::vector<std::string>>& bind) {
  if (!bind) return "0.0.0.0";
  std::string out;
  for (const auto& a : *bind) {
    if (!out.empty()) out += ", ";
    out += a.find(':') != std::string::npos ? "[" + a + "]" : a;
  }
  return out;
}

}  // namespace quelt::web
