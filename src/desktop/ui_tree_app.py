#!/usr/bin/python3
# An app on the accessibility bus whose tree misbehaves on purpose, for the
# controls reader's tests: controls that go away while being read, child
# counts that lie, a tree deeper than the reader goes, controls that answer
# slowly, never or with an error. Usage: ui_tree_app.py MODE. Prints "ready"
# once registered, and "asked PATH" for every call on a watched control.
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

ACC = "org.a11y.atspi.Accessible"
PROPS = "org.freedesktop.DBus.Properties"
ROOT = "/org/a11y/atspi/accessible/root"
FRAME, PANEL, BUTTON, LABEL, APPLICATION = 23, 39, 43, 29, 75
# enabled, sensitive, showing, visible; a window also active
SHOWN = (1 << 8) | (1 << 24) | (1 << 25) | (1 << 30)

DBusGMainLoop(set_as_default=True)
session = dbus.SessionBus()
address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
conn = dbus.bus.BusConnection(address)
nodes = {}


def say(text):
    print(text, flush=True)


class Node(dbus.service.Object):
    def __init__(self, path, role, name, kids=(), count=None, bounds=(10, 10, 100, 30), states=SHOWN):
        super().__init__(conn, path)
        self.path, self.role, self.name, self.kids = path, role, name, list(kids)
        self.count = count
        self.bounds, self.states = bounds, states
        self.delay = 0.0
        self.hang = self.fail = self.watch = False
        self.gone_after_role = False
        self.takes_away = []  # paths gone once this one's children are listed
        nodes[path] = self

    def _enter(self):
        if self.watch:
            say("asked " + self.path)
        if self.delay:
            time.sleep(self.delay)
        if self.fail:
            raise dbus.exceptions.DBusException("broken", name="org.freedesktop.DBus.Error.Failed")

    def _answer(self, ok, err, value):
        if self.hang:
            return
        try:
            self._enter()
        except dbus.exceptions.DBusException as e:
            err(e)
            return
        ok(value() if callable(value) else value)

    def child_count(self):
        return dbus.Int32(len(self.kids) if self.count is None else self.count)

    @dbus.service.method(ACC, out_signature="u", async_callbacks=("ok", "err"))
    def GetRole(self, ok, err):
        self._answer(ok, err, dbus.UInt32(self.role))
        if self.gone_after_role:
            self.remove_from_connection()

    @dbus.service.method(ACC, out_signature="au", async_callbacks=("ok", "err"))
    def GetState(self, ok, err):
        self._answer(ok, err, [dbus.UInt32(self.states & 0xFFFFFFFF), dbus.UInt32(self.states >> 32)])

    @dbus.service.method(ACC, out_signature="as", async_callbacks=("ok", "err"))
    def GetInterfaces(self, ok, err):
        self._answer(ok, err, [ACC, "org.a11y.atspi.Component"] + (["org.a11y.atspi.Action"] if self.role == BUTTON else []))

    @dbus.service.method(ACC, out_signature="a(so)", async_callbacks=("ok", "err"))
    def GetChildren(self, ok, err):
        listed = [(conn.get_unique_name(), dbus.ObjectPath(k)) for k in self.kids]
        for path in self.takes_away:
            if path in nodes:
                nodes.pop(path).remove_from_connection()
        self._answer(ok, err, lambda: dbus.Array(listed, signature="(so)"))

    @dbus.service.method(ACC, out_signature="a{ss}", async_callbacks=("ok", "err"))
    def GetAttributes(self, ok, err):
        self._answer(ok, err, dbus.Dictionary({}, signature="ss"))

    def _props(self):
        return {"Name": dbus.String(self.name), "Description": dbus.String(""), "ChildCount": self.child_count()}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v", async_callbacks=("ok", "err"))
    def Get(self, iface, prop, ok, err):
        self._answer(ok, err, lambda: self._props()[prop])

    @dbus.service.method("org.a11y.atspi.Component", in_signature="u", out_signature="(iiii)",
                         async_callbacks=("ok", "err"))
    def GetExtents(self, coords, ok, err):
        self._answer(ok, err, tuple(dbus.Int32(v) for v in self.bounds))

    @dbus.service.method("org.a11y.atspi.Action", out_signature="a(sss)", async_callbacks=("ok", "err"))
    def GetActions(self, ok, err):
        self._answer(ok, err, dbus.Array([("click", "", "")], signature="(sss)"))


def buttons(n):
    return [Node("/b%d" % i, BUTTON, "Button %d" % i, bounds=(10, 40 * i, 100, 30)) for i in range(n)]


mode = sys.argv[1]
window_kids = []
if mode == "vanish":
    # Button 2 goes once listed, button 3 once it has told its role.
    window_kids = buttons(5)
    window_kids[3].gone_after_role = True
elif mode == "lying":
    # The window says 2 children and has 4; button 1 says 3 and has none;
    # button 2 says two thousand million and has one; the pane says none.
    window_kids = buttons(4)
    window_kids[1].count = 3
    Node("/inner", LABEL, "Inner")
    window_kids[2].kids = ["/inner"]
    window_kids[2].count = 2147483647
    Node("/hidden", BUTTON, "Hidden")
    pane = Node("/pane", PANEL, "Pane", kids=["/hidden"], count=0)
    window_kids.append(pane)
elif mode == "deep":
    # 50 named panes, one inside the other, and a button at the bottom.
    Node("/bottom", BUTTON, "Bottom").watch = True
    below = "/bottom"
    for level in reversed(range(50)):
        pane = Node("/l%d" % level, PANEL, "Level %d" % level, kids=[below])
        pane.watch = level >= 40
        below = pane.path
    window_kids = [nodes["/l0"]]
elif mode == "slow":
    window_kids = buttons(3)
    for b in window_kids:
        b.delay = 0.7
elif mode in ("stuck", "failing"):
    # Button 1 never answers (when stuck); button 3 answers everything with an error.
    window_kids = buttons(5)
    window_kids[1].hang = mode == "stuck"
    window_kids[3].fail = True

window = Node("/w", FRAME, "Tree test", kids=[k.path for k in window_kids], bounds=(0, 0, 400, 300),
              states=SHOWN | (1 << 1))
if mode == "vanish":
    window.takes_away = ["/b2"]
elif mode == "lying":
    window.count = 2
Node(ROOT, APPLICATION, "ui_tree_app", kids=["/w"])

registry = conn.get_object("org.a11y.atspi.Registry", ROOT)
registry.Embed((conn.get_unique_name(), dbus.ObjectPath(ROOT)), dbus_interface="org.a11y.atspi.Socket",
               signature="(so)")
say("ready")
GLib.MainLoop().run()
