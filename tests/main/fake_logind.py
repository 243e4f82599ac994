#!/usr/bin/python3
"""Stands in for logind's manager, and for the desktop's screensaver, on the bus that
DBUS_SYSTEM_BUS_ADDRESS names (tests/main/sleep_test.cpp gives it the session bus too).

Prints "ready" once it owns its names, then one line per event:
  inhibit WHAT 'WHO' 'WHY' MODE   a caller took an inhibitor lock
  released                        a caller closed its lock's descriptor
  screensaver-inhibit 'APP' 'WHY' a caller asked the screensaver not to start
  prepare-for-sleep               sent PrepareForSleep(true), which SIGUSR1 asks for
"""
import os
import signal

from gi.repository import Gio, GLib

LOGIND_XML = """<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg direction="in" type="s" name="what"/>
      <arg direction="in" type="s" name="who"/>
      <arg direction="in" type="s" name="why"/>
      <arg direction="in" type="s" name="mode"/>
      <arg direction="out" type="h" name="fd"/>
    </method>
    <signal name="PrepareForSleep"><arg type="b" name="start"/></signal>
  </interface>
</node>"""

SCREENSAVER_XML = """<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg direction="in" type="s" name="application"/>
      <arg direction="in" type="s" name="reason"/>
      <arg direction="out" type="u" name="cookie"/>
    </method>
    <method name="UnInhibit"><arg direction="in" type="u" name="cookie"/></method>
  </interface>
</node>"""


def say(line):
    print(line, flush=True)


def on_released(fd, condition, *unused):
    say("released")
    os.close(fd)
    return False


def on_logind_call(connection, sender, path, interface, method, parameters, invocation):
    what, who, why, mode = parameters.unpack()
    held, sent = os.pipe()
    say(f"inhibit {what} '{who}' '{why}' {mode}")
    # The list owns `sent` and closes it once sent: the caller's copy is then the last one.
    invocation.return_value_with_unix_fd_list(
        GLib.Variant("(h)", (0,)), Gio.UnixFDList.new_from_array([sent]))
    GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, held, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                          on_released)


def on_screensaver_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "Inhibit":
        application, reason = parameters.unpack()
        say(f"screensaver-inhibit '{application}' '{reason}'")
        invocation.return_value(GLib.Variant("(u)", (1,)))
    else:
        invocation.return_value(None)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM)
    for xml, path, handler in [(LOGIND_XML, "/org/freedesktop/login1", on_logind_call),
                               (SCREENSAVER_XML, "/org/freedesktop/ScreenSaver",
                                on_screensaver_call)]:
        interface = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        bus.register_object(path, interface, handler, None, None)

    def send_prepare_for_sleep():
        bus.emit_signal(None, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                        "PrepareForSleep", GLib.Variant("(b)", (True,)))
        say("prepare-for-sleep")
        return True

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, send_prepare_for_sleep)
    owned = []

    def on_acquired(connection, name):
        owned.append(name)
        if len(owned) == 2:
            say("ready")

    for name in ["org.freedesktop.login1", "org.freedesktop.ScreenSaver"]:
        Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, on_acquired, None)
    GLib.MainLoop().run()


main()
