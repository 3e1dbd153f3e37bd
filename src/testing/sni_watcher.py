#!/usr/bin/python3
# A small tray host for tests: owns org.kde.StatusNotifierWatcher on the
# session bus, and for every item that registers, and every NewIcon or
# NewToolTip it sends, writes one JSON line to the file named first: the
# event, the item's bus name, its icon size, the pixel at (24, 24) as ARGB
# and the tooltip's title.
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

ITEM = "org.kde.StatusNotifierItem"
WATCHER = "org.kde.StatusNotifierWatcher"

out = open(sys.argv[1], "a", buffering=1)
DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
watched = set()


def report(event, service, path):
    props = dbus.Interface(bus.get_object(service, path), "org.freedesktop.DBus.Properties")
    line = {"event": event, "service": str(service)}
    try:
        pixmaps = props.Get(ITEM, "IconPixmap")
        tooltip = props.Get(ITEM, "ToolTip")
        line["id"] = str(props.Get(ITEM, "Id"))
        line["status"] = str(props.Get(ITEM, "Status"))
        line["menu"] = str(props.Get(ITEM, "Menu"))
    except dbus.DBusException as e:
        line["error"] = str(e)
        out.write(json.dumps(line) + "\n")
        return
    if pixmaps:
        w, h, data = pixmaps[0]
        data = bytes(data)
        at = (24 * w + 24) * 4
        line.update(width=int(w), height=int(h), bytes=len(data), centre=list(data[at:at + 4]),
                    corner=list(data[0:4]))
    line["tooltip"] = str(tooltip[2])
    out.write(json.dumps(line) + "\n")


class Watcher(dbus.service.Object):
    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = "/StatusNotifierItem"
        if service.startswith("/"):
            path, service = service, sender
        if service not in watched:
            watched.add(service)
            for signal in ("NewIcon", "NewToolTip"):
                bus.add_signal_receiver(lambda s=signal, svc=service, p=path: GLib.idle_add(report, s, svc, p),
                                        signal_name=signal, dbus_interface=ITEM, bus_name=service, path=path)
        GLib.idle_add(report, "registered", service, path)


name = dbus.service.BusName(WATCHER, bus)
Watcher(bus, "/StatusNotifierWatcher")
GLib.MainLoop().run()
