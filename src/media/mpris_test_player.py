#!/usr/bin/python3
# A scripted media player on the session bus for the now-playing tests:
# mpris_test_player.py NAME TITLE ART_URL STATUS. Play, Pause and PlayPause
# change its status and tell the bus; it prints "ready" once it has its name.
import sys
import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PLAYER = "org.mpris.MediaPlayer2.Player"
PROPS = "org.freedesktop.DBus.Properties"


class Player(dbus.service.Object):
    def __init__(self, bus, title, art, status):
        super().__init__(bus, "/org/mpris/MediaPlayer2")
        self.status = status
        self.meta = dbus.Dictionary({
            "mpris:trackid": dbus.ObjectPath("/track/1"),
            "xesam:title": title,
            "xesam:artist": dbus.Array(["Script", "Band"], signature="s"),
            "mpris:length": dbus.Int64(120000000),
            "mpris:artUrl": art,
        }, signature="sv")

    def props(self):
        return {"PlaybackStatus": self.status, "Metadata": self.meta, "Rate": dbus.Double(1.0),
                "Position": dbus.Int64(0)}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, iface, name):
        return self.props()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return self.props() if iface == PLAYER else {}

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, iface, changed, invalidated):
        pass

    def set_status(self, status):
        self.status = status
        self.PropertiesChanged(PLAYER, {"PlaybackStatus": status}, [])
        print("status " + status, flush=True)

    @dbus.service.method(PLAYER)
    def Play(self):
        self.set_status("Playing")

    @dbus.service.method(PLAYER)
    def Pause(self):
        self.set_status("Paused")

    @dbus.service.method(PLAYER)
    def PlayPause(self):
        self.set_status("Paused" if self.status == "Playing" else "Playing")


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.mpris.MediaPlayer2." + sys.argv[1], bus)
player = Player(bus, sys.argv[2], sys.argv[3], sys.argv[4])
print("ready", flush=True)
GLib.MainLoop().run()
