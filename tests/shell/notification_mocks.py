#!/usr/bin/python3
# A stand-in for the desktop's notification server on the session bus of
# the test run. Each Notify is written to the record file, one line:
#   notify APP ICON TIMEOUT SUMMARY|BODY
#   notification_mocks.py RECORD
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

record_path = sys.argv[1]


def record(line):
    with open(record_path, "a") as f:
        f.write(line + "\n")


NOTIFY = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 0

    @dbus.service.method(NOTIFY, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        record("notify %s %s %d %s|%s" % (app, icon, timeout, summary, body))
        self.next_id += 1
        return self.next_id


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
notifications = Notifications(bus)
name = dbus.service.BusName(NOTIFY, bus)
record("ready")
GLib.MainLoop().run()
