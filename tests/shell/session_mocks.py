#!/usr/bin/python3
# Stand-ins for logind and UPower on a private bus, for the session tests.
# Every call is written to the record file, one line each; an inhibitor's
# release (its descriptor closed by the client) is written as "released".
#   session_mocks.py RECORD [--no-upower] [--on-battery] [--can-power-off ANSWER]
#                    [--refuse-schedule]
# A control object (org.halvern.Test at /control) changes the answers.
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

record_path = sys.argv[1]
flags = sys.argv[2:]


def record(line):
    with open(record_path, "a") as f:
        f.write(line + "\n")


state = {
    "on_battery": "--on-battery" in flags,
    "can_power_off": flags[flags.index("--can-power-off") + 1] if "--can-power-off" in flags else "yes",
    "refuse_schedule": "--refuse-schedule" in flags,
}


class Login(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        record("Inhibit %s %s %s" % (what, who, mode))
        r, w = os.pipe()
        # The client's end closing shows on ours as an error.
        GLib.io_add_watch(w, GLib.IO_ERR | GLib.IO_HUP, self._released)
        fd = dbus.types.UnixFd(r)
        os.close(r)
        return fd

    def _released(self, fd, condition):
        record("released")
        os.close(fd)
        return False

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="", out_signature="s")
    def CanPowerOff(self):
        record("CanPowerOff")
        return state["can_power_off"]

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="sb", out_signature="")
    def SetWallMessage(self, message, enable):
        record("SetWallMessage %s %s" % (message, bool(enable)))

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="st", out_signature="")
    def ScheduleShutdown(self, kind, usec):
        record("ScheduleShutdown %s %d" % (kind, usec))
        if state["refuse_schedule"]:
            raise dbus.exceptions.DBusException("refused", name="org.freedesktop.DBus.Error.AccessDenied")

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="b", out_signature="")
    def PowerOff(self, interactive):
        record("PowerOff %s" % bool(interactive))


class UPower(dbus.service.Object):
    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if name != "OnBattery":
            raise dbus.exceptions.DBusException("no such property")
        return dbus.Boolean(state["on_battery"])


class Control(dbus.service.Object):
    @dbus.service.method("org.halvern.Test", in_signature="b", out_signature="")
    def SetOnBattery(self, value):
        state["on_battery"] = bool(value)


DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(os.environ["HALVERN_MOCK_BUS"])
names = [dbus.service.BusName("org.freedesktop.login1", bus)]
Login(bus, "/org/freedesktop/login1")
if "--no-upower" not in flags:
    names.append(dbus.service.BusName("org.freedesktop.UPower", bus))
    UPower(bus, "/org/freedesktop/UPower")
names.append(dbus.service.BusName("org.halvern.Test", bus))
Control(bus, "/control")
record("ready")
GLib.MainLoop().run()
