#!/usr/bin/python3
# Stand-ins for the notification area (a StatusNotifierWatcher with a host)
# and the notification server on the session bus, for the tray tests. Every
# registration and notification is written to the record file, one line each.
#   tray_mocks.py RECORD
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

record_path = sys.argv[1]


def record(line):
    with open(record_path, "a") as f:
        f.write(line + "\n")


WATCHER = "org.kde.StatusNotifierWatcher"


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierItem(self, service):
        self.items.append(service)
        record("register %s" % service)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if name == "IsStatusNotifierHostRegistered":
            return dbus.Boolean(True)
        if name == "RegisteredStatusNotifierItems":
            return dbus.Array(self.items, signature="s")
        if name == "ProtocolVersion":
            return dbus.Int32(0)
        raise dbus.exceptions.DBusException("no property " + name)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"IsStatusNotifierHostRegistered": dbus.Boolean(True), "ProtocolVersion": dbus.Int32(0)}


NOTIFY = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 1

    @dbus.service.method(NOTIFY, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        record("notify %s|%s" % (summary, body))
        self.next_id += 1
        return self.next_id

    @dbus.service.method(NOTIFY, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NOTIFY, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("mock", "halvern-tests", "1.0", "1.2")

    @dbus.service.method(NOTIFY, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        pass


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
watcher = Watcher(bus)
notifications = Notifications(bus)
names = [dbus.service.BusName(WATCHER, bus), dbus.service.BusName(NOTIFY, bus)]
record("ready")
GLib.MainLoop().run()
