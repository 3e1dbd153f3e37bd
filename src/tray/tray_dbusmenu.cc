#include "tray/tray_dbusmenu.h"

#include <string_view>

#include "tray/tray_loop.h"

namespace quelt::tray {

namespace {

constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

using Loop = TrayItem::Loop;

// a{sv}: a separator's type, or the label with its greyed and check states.
int append_props(sd_bus_message* m, const TrayMenuRow& row) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  if (row.separator) {
    r = sd_bus_message_append(m, "{sv}", "type", "s", "separator");
  } else {
    const std::string label = tray_menu_label(row.text);
    r = sd_bus_message_append(m, "{sv}", "label", "s", label.c_str());
    if (r >= 0 && !row.enabled) r = sd_bus_message_append(m, "{sv}", "enabled", "b", 0);
    if (r >= 0 && row.checked) {
      r = sd_bus_message_append(m, "{sv}", "toggle-type", "s", "checkmark");
      if (r >= 0) r = sd_bus_message_append(m, "{sv}", "toggle-state", "i", int32_t{*row.checked ? 1 : 0});
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// (ia{sv}av) of one row, without children.
int append_item(sd_bus_message* m, int32_t id, const TrayMenuRow& row) {
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(m, "i", id);
  if (r >= 0) r = append_props(m, row);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// The rows built now, kept with the viewers they show.
void rebuild(Loop& loop) {
  TrayMenuState state = loop.menu_state();
  loop.rows = tray_menu_rows(state);
  loop.menu_viewers = std::move(state.viewers);
  ++loop.revision;
}

const TrayMenuRow* find_row(const Loop& loop, int32_t id) {
  for (size_t i = 0; i < loop.rows.size(); ++i) {
    if (tray_menu_item_id(loop.rows[i], i) == id) return &loop.rows[i];
  }
  return nullptr;
}

int get_layout(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  auto& loop = *static_cast<Loop*>(userdata);
  int32_t parent = 0;
  if (int r = sd_bus_message_read(call, "i", &parent); r < 0) return r;
  if (parent == 0 || loop.rows.empty()) rebuild(loop);
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r < 0) return r;
  r = sd_bus_message_append(reply, "u", loop.revision);
  if (parent == 0) {
    if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(reply, "ia{sv}", 0, 1, "children-display", "s", "submenu");
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "v");
    for (size_t i = 0; r >= 0 && i < loop.rows.size(); ++i) {
      r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
      if (r >= 0) r = append_item(reply, tray_menu_item_id(loop.rows[i], i), loop.rows[i]);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  } else {
    const TrayMenuRow* row = find_row(loop, parent);
    if (row == nullptr) {
      sd_bus_message_unref(reply);
      return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.NoSuchItem", "no such item");
    }
    if (r >= 0) r = append_item(reply, parent, *row);
  }
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int get_group_properties(sd_bus_message* call, void* userdata, sd_bus_error*) {
  auto& loop = *static_cast<Loop*>(userdata);
  if (loop.rows.empty()) rebuild(loop);
  std::vector<int32_t> ids;
  const void* data = nullptr;
  size_t size = 0;
  if (int r = sd_bus_message_read_array(call, 'i', &data, &size); r < 0) return r;
  ids.assign(static_cast<const int32_t*>(data), static_cast<const int32_t*>(data) + size / sizeof(int32_t));
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  for (size_t i = 0; r >= 0 && i < loop.rows.size(); ++i) {
    const int32_t id = tray_menu_item_id(loop.rows[i], i);
    if (!ids.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
    r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
    if (r >= 0) r = sd_bus_message_append(reply, "i", id);
    if (r >= 0) r = append_props(reply, loop.rows[i]);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int get_property(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  auto& loop = *static_cast<Loop*>(userdata);
  int32_t id = 0;
  const char* name = nullptr;
  if (int r = sd_bus_message_read(call, "is", &id, &name); r < 0) return r;
  const TrayMenuRow* row = find_row(loop, id);
  const std::string_view want = name;
  if (row != nullptr && want == "label" && !row->separator) {
    return sd_bus_reply_method_return(call, "v", "s", tray_menu_label(row->text).c_str());
  }
  if (row != nullptr && want == "enabled") return sd_bus_reply_method_return(call, "v", "b", row->enabled ? 1 : 0);
  return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.NoSuchProperty", "no such property");
}

// Runs a clicked row's command, then tells the tray host the menu changed.
void clicked(Loop& loop, int32_t id) {
  // A click before any layout was asked for: the rows as they are now.
  if (loop.rows.empty()) rebuild(loop);
  const TrayMenuRow* row = find_row(loop, id);
  if (row == nullptr || !row->enabled || row->command == kNone) return;
  const int32_t command = row->command;
  const auto viewers = loop.menu_viewers;
  loop.command(command, viewers);
  ++loop.revision;
  (void)sd_bus_emit_signal(loop.bus, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", loop.revision, int32_t{0});
}

int on_event(sd_bus_message* call, void* userdata, sd_bus_error*) {
  int32_t id = 0;
  const char* event = nullptr;
  if (int r = sd_bus_message_read(call, "is", &id, &event); r < 0) return r;
  const bool click = std::string_view(event) == "clicked";
  // Answered first: a command may take a while (or end the process).
  const int r = sd_bus_reply_method_return(call, "");
  if (click) clicked(*static_cast<Loop*>(userdata), id);
  return r;
}

int on_event_group(sd_bus_message* call, void* userdata, sd_bus_error*) {
  auto& loop = *static_cast<Loop*>(userdata);
  std::vector<int32_t> clicks;
  std::vector<int32_t> missing;
  int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
  while (r > 0) {
    r = sd_bus_message_enter_container(call, 'r', "isvu");
    if (r <= 0) break;
    int32_t id = 0;
    const char* event = nullptr;
    r = sd_bus_message_read(call, "is", &id, &event);
    if (r >= 0) r = sd_bus_message_skip(call, "vu");
    if (r >= 0) r = sd_bus_message_exit_container(call);
    if (r < 0) return r;
    if (find_row(loop, id) == nullptr) {
      missing.push_back(id);
    } else if (std::string_view(event) == "clicked") {
      clicks.push_back(id);
    }
    r = 1;
  }
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'i', missing.data(), missing.size() * sizeof(int32_t));
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  for (int32_t id : clicks) clicked(loop, id);
  return r;
}

// The root always wants a fresh layout: the state may have changed since.
int on_about_to_show(sd_bus_message* call, void*, sd_bus_error*) {
  int32_t id = 0;
  if (int r = sd_bus_message_read(call, "i", &id); r < 0) return r;
  return sd_bus_reply_method_return(call, "b", id == 0 ? 1 : 0);
}

int on_about_to_show_group(sd_bus_message* call, void*, sd_bus_error*) {
  const void* data = nullptr;
  size_t size = 0;
  if (int r = sd_bus_message_read_array(call, 'i', &data, &size); r < 0) return r;
  const auto* ids = static_cast<const int32_t*>(data);
  std::vector<int32_t> updates;
  for (size_t i = 0; i < size / sizeof(int32_t); ++i) {
    if (ids[i] == 0) updates.push_back(0);
  }
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'i', updates.data(), updates.size() * sizeof(int32_t));
  if (r >= 0) r = sd_bus_message_append_array(reply, 'i', nullptr, 0);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int get_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "u", uint32_t{3});
}

int get_menu_text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                  sd_bus_error*) {
  return sd_bus_message_append(reply, "s", std::string_view(property) == "TextDirection" ? "ltr" : "normal");
}

int get_theme_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "as", 0);
}

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", get_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", get_menu_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_menu_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", get_theme_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", get_group_properties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", on_event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", on_event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", on_about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", on_about_to_show_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

}  // namespace

int32_t tray_menu_item_id(const TrayMenuRow& row, size_t index) {
  return row.command != kNone ? row.command : 100 + static_cast<int32_t>(index);
}

std::string tray_menu_label(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

int tray_dbusmenu_add(sd_bus* bus, TrayItem::Loop* loop) {
  return sd_bus_add_object_vtable(bus, nullptr, kMenuPath, kMenuInterface, kMenuVtable, loop);
}

}  // namespace quelt::tray
