#include "settings/settings.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>

#include "base/atomic_file.h"
#include "base/json_io.h"
#include "paths/paths.h"
#include "settings/rows.h"

namespace quelt {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

using settings_rows::Field;

// Reads one member into the record; false when its JSON type is wrong.
bool read_field(Settings& s, const Field& field, const ordered_json& v) {
  return std::visit(
      [&](auto member) -> bool {
        if constexpr (std::is_same_v<decltype(member), std::monostate>) {
          return false;
        } else {
          auto& out = s.*member;
          using T = std::remove_reference_t<decltype(out)>;
          if constexpr (std::is_same_v<T, bool>) {
            if (!v.is_boolean()) return false;
            out = v.get<bool>();
          } else if constexpr (std::is_same_v<T, std::optional<std::string>> ||
                               std::is_same_v<T, std::optional<fs::path>>) {
            if (v.is_null()) {
              out.reset();
            } else if (v.is_string()) {
              out = v.get<std::string>();
            } else {
              return false;
            }
          } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            if (!v.is_array()) return false;
            out.clear();
            for (const auto& e : v) {
              if (!e.is_string()) return false;
              out.push_back(e.get<std::string>());
            }
          } else if constexpr (std::is_same_v<T, std::vector<uint16_t>>) {
            if (!v.is_array()) return false;
            out.clear();
            for (const auto& e : v) {
              if (!e.is_number_unsigned() || e.get<uint64_t>() > 65535) return false;
              out.push_back(static_cast<uint16_t>(e.get<uint64_t>()));
            }
          } else if constexpr (std::is_same_v<T, uint32_t>) {
            if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<uint32_t>::max()) return false;
            out = static_cast<uint32_t>(v.get<uint64_t>());
          }
          return true;
        }
      },
      field);
}

ordered_json write_field(const Settings& s, const Field& field) {
  return std::visit(
      [&](auto member) -> ordered_json {
        if constexpr (std::is_same_v<decltype(member), std::monostate>) {
          return ordered_json(nullptr);
        } else {
          const auto& in = s.*member;
          using T = std::remove_cvref_t<decltype(in)>;
          if constexpr (std::is_same_v<T, std::optional<fs::path>>) {
            return in ? ordered_json(in->string()) : ordered_json(nullptr);
          } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            return in ? ordered_json(*in) : ordered_json(nullptr);
          } else if constexpr (std::is_same_v<T, std::vector<std::string>> ||
                               std::is_same_v<T, std::vector<uint16_t>>) {
            ordered_json a = ordered_json::array();
            for (const auto& e : in) a.push_back(e);
            return a;
          } else {
            return ordered_json(in);
          }
        }
      },
      field);
}

}  // namespace

fs::path settings_path() { return config_dir() / "settings.json"; }

fs::path settings_lock_path() { return config_dir() / "settings.lock"; }

Result<Settings> settings_from_json(std::string_view bytes) {
  auto parsed = json_parse_object(bytes);
  if (!parsed) return parsed.error();
  Settings s;
  for (const auto* row : settings_rows::setting_file_rows()) {
    auto it = parsed->find(row->file.name);
    if (it == parsed->end()) continue;
    if (!read_field(s, row->field, *it)) {
      return make_error(std::string("wrong type of value for ") + row->file.name);
    }
  }
  return s;
}

Result<std::string> settings_to_json(const Settings& settings) {
  ordered_json out = ordered_json::object();
  for (const auto* row : settings_rows::setting_file_rows()) out[row->file.name] = write_field(settings, row->field);
  return json_dump_pretty(out);
}

StoredSettings settings_read_stored() {
  StoredSettings out;
  ReadOutcome read = read_file(settings_path());
  if (!read.bytes) {
    if (!read.failure.missing) {
      out.state = StoredSettings::State::kInvalid;
      out.problem = read.failure.message;
    }
    return out;
  }
  auto parsed = settings_from_json(*read.bytes);
  if (!parsed) {
    out.state = StoredSettings::State::kInvalid;
    out.problem = parsed.message();
    return out;
  }
  out.state = StoredSettings::State::kValid;
  out.settings = std::move(*parsed);
  return out;
}

Settings settings_read_file() { return settings_read_stored().settings; }

fs::path default_recordings_dir(const Settings& settings) {
  if (settings.recordings_dir) return *settings.recordings_dir;
  return home_dir() / "Videos" / "Quelt";
}

}  // namespace quelt
