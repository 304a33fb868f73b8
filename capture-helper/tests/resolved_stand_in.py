#!/usr/bin/python3
"""A stand-in for systemd-resolved on a private system bus, for the helper's DNS tests.

Owns org.freedesktop.resolve1 and answers the Manager's per-link calls the helper makes,
writing each call as one JSON line to standard output. With --refuse METHOD, that method
answers with an error, as a resolved that denies the change would. Prints "ready" once the
name is owned. Run with Debian's own Python (python3-dbus, python3-gi).
"""
import argparse
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.resolve1.Manager"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--refuse", default="")
    options = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()

    def record(method, *arguments):
        print(json.dumps({"method": method, "arguments": arguments}), flush=True)
        if method == options.refuse:
            raise dbus.exceptions.DBusException(
                "changing the link's DNS is not allowed here",
                name="org.freedesktop.DBus.Error.AccessDenied")

    class Manager(dbus.service.Object):
        @dbus.service.method(MANAGER, in_signature="ia(iay)")
        def SetLinkDNS(self, index, servers):
            record("SetLinkDNS", int(index),
                   [[int(family), [int(byte) for byte in address]] for family, address in servers])

        @dbus.service.method(MANAGER, in_signature="ia(sb)")
        def SetLinkDomains(self, index, domains):
            record("SetLinkDomains", int(index),
                   [[str(domain), bool(routing)] for domain, routing in domains])

        @dbus.service.method(MANAGER, in_signature="ib")
        def SetLinkDefaultRoute(self, index, enabled):
            record("SetLinkDefaultRoute", int(index), bool(enabled))

        @dbus.service.method(MANAGER, in_signature="i")
        def RevertLink(self, index):
            record("RevertLink", int(index))

    name = dbus.service.BusName("org.freedesktop.resolve1", bus)
    Manager(bus, "/org/freedesktop/resolve1")
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    sys.exit(main())
