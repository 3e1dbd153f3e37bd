#!/usr/bin/python3
"""A Secret Service whose prompts nobody answers, as a keyring daemon under a
plain window manager puts them up: the search finds nothing and the default
alias is unset, so that making a collection would ask through a prompt that
never completes; or, given "locked" after the file, the default alias names
a locked keyring, and keeping an item in it asks through such a prompt.
Prints "ready" once its name is taken; every call is written to the file
given as its first argument."""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
PROMPT = "org.freedesktop.Secret.Prompt"
LOGIN = "/org/freedesktop/secrets/collection/login"


class Prompt(dbus.service.Object):
    def __init__(self, bus, path, log):
        super().__init__(bus, path)
        self.log = log

    @dbus.service.method(PROMPT, in_signature="s", out_signature="")
    def Prompt(self, window_id):
        self.log("Prompt")  # and no Completed, ever

    @dbus.service.method(PROMPT, in_signature="", out_signature="")
    def Dismiss(self):
        self.log("Dismiss")


class Collection(dbus.service.Object):
    def __init__(self, bus, service, log):
        super().__init__(bus, LOGIN)
        self.service = service
        self.log = log

    def properties(self):
        return {"Items": dbus.Array([], signature="o"), "Label": "Login", "Locked": True,
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        self.log("CreateItem")
        return dbus.ObjectPath("/"), self.service.prompt()

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()


class Service(dbus.service.Object):
    def __init__(self, bus, log, locked):
        super().__init__(bus, "/org/freedesktop/secrets")
        self.bus = bus
        self.log = log
        self.prompts = 0
        self.locked = locked
        if locked:
            Collection(bus, self, log)

    def prompt(self):
        self.prompts += 1
        path = "/org/freedesktop/secrets/prompt/p%d" % self.prompts
        Prompt(self.bus, path, self.log)
        return dbus.ObjectPath(path)

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, value):
        self.log("OpenSession " + algorithm)
        if algorithm != "plain":  # the client then asks again in plain
            raise dbus.exceptions.DBusException("plain only", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath("/org/freedesktop/secrets/session/s1")

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        self.log("SearchItems")
        return dbus.Array([], signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        self.log("ReadAlias " + name)
        return dbus.ObjectPath(LOGIN if self.locked and name == "default" else "/")

    @dbus.service.method(SERVICE, in_signature="a{sv}s", out_signature="oo")
    def CreateCollection(self, properties, alias):
        self.log("CreateCollection " + alias)
        return dbus.ObjectPath("/"), self.prompt()

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        return dbus.Dictionary({}, signature="o(oayays)")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        self.log("Unlock")
        return dbus.Array([], signature="o"), self.prompt()

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if name == "Collections":
            return self.collections()
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"Collections": self.collections()}

    def collections(self):
        return dbus.Array([dbus.ObjectPath(LOGIN)] if self.locked else [], signature="o")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    calls = open(sys.argv[1], "a", buffering=1)
    Service(bus, lambda line: calls.write(line + "\n"), sys.argv[2:] == ["locked"])
    bus.request_name("org.freedesktop.secrets")
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
