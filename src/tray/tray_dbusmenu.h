// The tray's menu as com.canonical.dbusmenu at /MenuBar on the tray thread's
// bus: the rows built anew from the host's state for every layout asked for,
// a "clicked" event running its row's command.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "tray/tray_item.h"
#include "tray/tray_menu.h"

namespace quelt::tray {

// The id a row has on the bus: its command, or for rows without one (labels,
// separators) 100 + its place, so that every id is its own.
int32_t tray_menu_item_id(const TrayMenuRow& row, size_t index);

// dbusmenu labels read "_" as the mark of an access key: doubled, it stays.
std::string tray_menu_label(std::string_view text);

// Exports the menu object; sd-bus's result.
int tray_dbusmenu_add(sd_bus* bus, TrayItem::Loop* loop);

}  // namespace quelt::tray
