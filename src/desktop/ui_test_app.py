#!/usr/bin/python3
# A small GTK 3 window whose controls the accessibility reader's tests read
# and operate. Prints "ready" once shown and one line per thing done to it.
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, GLib


def say(text):
    print(text, flush=True)


win = Gtk.Window(title="Quelt UI test")
win.set_default_size(400, 500)
win.connect("destroy", Gtk.main_quit)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
win.add(box)

bar = Gtk.MenuBar()
file_item = Gtk.MenuItem(label="File")
menu = Gtk.Menu()
quit_item = Gtk.MenuItem(label="Quit")
menu.append(quit_item)
file_item.set_submenu(menu)
bar.append(file_item)
box.pack_start(bar, False, False, 0)

box.pack_start(Gtk.Label(label="Settings"), False, False, 0)
save = Gtk.Button(label="Save")
save.connect("clicked", lambda b: say("clicked Save"))
box.pack_start(save, False, False, 0)
delete = Gtk.Button(label="Delete")
delete.set_sensitive(False)
box.pack_start(delete, False, False, 0)
check = Gtk.CheckButton(label="Remember me")
check.set_active(True)
check.connect("toggled", lambda c: say("remember %s" % c.get_active()))
box.pack_start(check, False, False, 0)
bold = Gtk.ToggleButton(label="Bold")
bold.set_active(True)
bold.connect("toggled", lambda t: say("bold %s" % t.get_active()))
box.pack_start(bold, False, False, 0)
small = Gtk.RadioButton.new_with_label(None, "Small")
large = Gtk.RadioButton.new_with_label_from_widget(small, "Large")
large.set_active(True)
box.pack_start(small, False, False, 0)
box.pack_start(large, False, False, 0)
search = Gtk.Entry()
search.set_placeholder_text("Search here")
search.connect("changed", lambda e: say("search " + e.get_text()))
box.pack_start(search, False, False, 0)
secret = Gtk.Entry()
secret.set_visibility(False)
secret.set_text("hunter2")
box.pack_start(secret, False, False, 0)
more = Gtk.Expander(label="More options")
more.add(Gtk.Label(label="Hidden details"))
more.connect("notify::expanded", lambda e, p: say("expanded %s" % e.get_expanded()))
box.pack_start(more, False, False, 0)
scale = Gtk.Scale.new_with_range(Gtk.Orientation.HORIZONTAL, 0, 100, 1)
scale.set_value(50)
box.pack_start(scale, False, False, 0)
for i in range(int(sys.argv[1]) if len(sys.argv) > 1 else 0):
    box.pack_start(Gtk.Button(label="Extra %d" % i), False, False, 0)

win.show_all()
search.grab_focus()
GLib.timeout_add(300, lambda: say("ready") and False)
Gtk.main()
