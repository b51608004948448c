#!/usr/bin/python3
# A GTK 3 window for tests that dictate into an application this project did
# not write: one GtkEntry, a password entry, a label. It speaks the same
# lines as the Qt test field program (tests/support/fieldapp):
#   stdout: ready <pid> <X window id> | line <JSON string> | return line | ok <verb> | error <JSON>
#   stdin:  focus line|password | set line <JSON string> | front | quit
# Arguments are ignored (the driver passes Qt's "-platform xcb").
import ctypes
import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def claim_active_window(xid):
    """Names the window the active one on the root window, as a window manager would."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return False
    value = ctypes.c_ulong(xid)
    x11.XChangeProperty(display, x11.XDefaultRootWindow(display),
                        x11.XInternAtom(display, b"_NET_ACTIVE_WINDOW", 0), 33,  # XA_WINDOW
                        32, 0, ctypes.byref(value), 1)  # PropModeReplace
    x11.XCloseDisplay(display)
    return True


window = Gtk.Window(title="Sayloom GTK Field")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
box.pack_start(Gtk.Label(label="Name:"), False, False, 0)
line = Gtk.Entry()
box.pack_start(line, False, False, 0)
password = Gtk.Entry()
password.set_visibility(False)
box.pack_start(password, False, False, 0)
window.add(box)
window.set_default_size(420, 160)
window.connect("destroy", Gtk.main_quit)
line.connect("changed", lambda entry: say("line " + json.dumps(entry.get_text())))
line.connect("activate", lambda entry: say("return line"))
fields = {"line": line, "password": password}


def xid():
    return GdkX11.X11Window.get_xid(window.get_window())


announced = False


def announce(*_):
    global announced
    if not announced:
        announced = True
        line.grab_focus()
        say("ready %d %d" % (os.getpid(), xid()))
    return False


def run(command):
    verb, _, rest = command.partition(" ")
    if verb == "quit":
        Gtk.main_quit()
        return True
    if verb == "focus":
        if rest not in fields:
            return False
        window.present()
        fields[rest].grab_focus()
    elif verb == "set":
        name, _, value = rest.partition(" ")
        try:
            text = json.loads(value)
        except ValueError:
            return False
        if name != "line" or not isinstance(text, str):
            return False
        line.set_text(text)
    elif verb == "front":
        if not claim_active_window(xid()):
            return False
    else:
        return False
    say("ok " + verb)
    return True


def on_input(channel, condition):
    text = channel.readline()
    if not text:
        Gtk.main_quit()
        return False
    command = text.rstrip("\n")
    if command and not run(command):
        say("error " + json.dumps(command))
    return True


window.connect("focus-in-event", announce)
window.show_all()
window.present()
line.grab_focus()
GLib.timeout_add(3000, announce)
channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
Gtk.main()
