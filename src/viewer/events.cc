#include "viewer/events.h"

#include <nlohmann/json.hpp>

#include "json/nlohmann.h"

namespace quelt::viewer {

namespace {

using json = nlohmann::ordered_json;

json tagged(const char* tag) {
  json e = json::object();
  e["t"] = tag;
  return e;
}

std::optional<uint64_t> unsigned_of(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  return std::nullopt;
}

}  // namespace

Result<ViewerEvent> viewer_event_from_json(std::string_view text) {
  const json e = json::parse(text, nullptr, false);
  if (!e.is_object()) return make_error("an event is a JSON object");
  const std::string tag = quelt::json::json_get_string(e, "t");
  if (!tag.starts_with('_')) {
    auto read = messages::server_msg_from_json(text);
    if (!read) return read.error();
    return ViewerEvent(std::move(*read));
  }
  auto member = [&](const char* key) -> const json& { return quelt::json::json_member_or_null(e, key); };
  if (tag == "_progress") {
    return ViewerEvent(event::Progress{quelt::json::json_get_string(e, "name"), unsigned_of(member("done")).value_or(0),
                                       unsigned_of(member("total")), quelt::json::json_get_string(e, "dir") == "up"});
  }
  if (tag == "_file")
    return ViewerEvent(event::FileSaved{quelt::json::json_get_string(e, "name"),
                                        quelt::json::json_get_string(e, "path"),
                                        unsigned_of(member("size")).value_or(0)});
  if (tag == "_uploaded")
    return ViewerEvent(event::Uploaded{quelt::json::json_get_string(e, "name"),
                                       unsigned_of(member("files")).value_or(0), member("folder") == true,
                                       unsigned_of(member("linksLeftOut")).value_or(0)});
  if (tag == "_uploadFailed")
    return ViewerEvent(
        event::UploadFailed{quelt::json::json_get_string(e, "name"), quelt::json::json_get_string(e, "error")});
  if (tag == "_error") return ViewerEvent(event::Failed{quelt::json::json_get_string(e, "msg")});
  if (tag == "_clipboardImage") {
    const auto id = unsigned_of(member("id"));
    if (id && *id > UINT32_MAX) return make_error("a clipboard picture's id is 32 bits");
    return ViewerEvent(event::ClipboardImage{id ? std::optional<uint32_t>(static_cast<uint32_t>(*id)) : std::nullopt});
  }
  return make_error("no engine event is called " + tag);
}

json viewer_event_json(const ViewerEvent& event) {
  return std::visit(
      [](const auto& e) -> json {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, messages::ServerMsg>) {
          return json::parse(messages::server_msg_json(e));
        } else if constexpr (std::is_same_v<T, event::Progress>) {
          json out = tagged("_progress");
          out["name"] = e.name;
          out["done"] = e.done;
          out["total"] = e.total ? json(*e.total) : json(nullptr);
          out["dir"] = e.up ? "up" : "down";
          return out;
        } else if constexpr (std::is_same_v<T, event::FileSaved>) {
          json out = tagged("_file");
          out["name"] = e.name;
          out["path"] = e.path;
          out["size"] = e.size;
          return out;
        } else if constexpr (std::is_same_v<T, event::Uploaded>) {
          json out = tagged("_uploaded");
          out["name"] = e.name;
          out["files"] = e.files;
          out["folder"] = e.folder;
          if (e.links_left_out > 0) out["linksLeftOut"] = e.links_left_out;
          return out;
        } else if constexpr (std::is_same_v<T, event::UploadFailed>) {
          json out = tagged("_uploadFailed");
          out["name"] = e.name.empty() ? json(nullptr) : json(e.name);
          out["error"] = e.error;
          return out;
        } else if constexpr (std::is_same_v<T, event::Failed>) {
          json out = tagged("_error");
          out["msg"] = e.msg;
          return out;
        } else {
          json out = tagged("_clipboardImage");
          out["id"] = e.id ? json(*e.id) : json(nullptr);
          return out;
        }
      },
      event);
}

}  // namespace quelt::viewer
