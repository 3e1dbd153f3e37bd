// app.json of the configuration folder: the app's own small settings (the
// text size, the window's place), each under a key of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

namespace quelt::app {

// The file's object, or none when it is missing, unreadable or not one.
std::optional<nlohmann::ordered_json> app_json_read(const std::filesystem::path& path);
// One change of the object under the file's lock, written whole; a failed
// write is dropped (these are conveniences, the next start goes without).
void app_json_change(const std::filesystem::path& path, const std::function<void(nlohmann::ordered_json&)>& fn);

}  // namespace quelt::app
