#include "app/app_json.h"

#include "base/atomic_file.h"
#include "base/json_io.h"
#include "base/lock_file.h"
#include "base/store_file.h"

namespace quelt::app {

std::optional<nlohmann::ordered_json> app_json_read(const std::filesystem::path& path) {
  auto read = read_file(path);
  if (!read.bytes) return std::nullopt;
  auto parsed = json_parse_object(*read.bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

void app_json_change(const std::filesystem::path& path, const std::function<void(nlohmann::ordered_json&)>& fn) {
  // Two windows, or two apps of one folder, each change their own key.
  auto lock = LockFile::acquire(lock_path_for(path));
  if (!lock) {
    (void)store_write_said(path, "app", Result<void>(lock.error()));
    return;
  }
  auto object = app_json_read(path).value_or(nlohmann::ordered_json::object());
  fn(object);
  if (auto text = json_dump_pretty(object)) {
    AtomicWriteOptions options;
    options.temp_path = temp_path_unique(path);
    (void)store_write_said(path, "app", write_file_atomic(path, *text, options));
  }
}

}  // namespace quelt::app
