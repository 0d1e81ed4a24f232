"""Stand-ins for desktop services on the private session bus.

Each runs as its own process (`python3 -m corvane_e2e.services NAME LOG`), owns the
well-known name of the real service, answers its methods as a desktop would, and appends
every call, with its exact arguments, as one JSON line to LOG. The test side reads that
log through `ServiceRecorder`. The dock has no methods: it owns the name that docks own and
records the launcher-entry signals that programs send to every listener.
"""

import base64
import json
import os
import sys

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.corvane.e2e.Control">
    <method name="InvokeAction">
      <arg type="u" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>
"""

FILE_MANAGER_XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="ShowItems">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>
"""

# The session side of the desktop's package installer, which installs missing codecs.
CODEC_INSTALLER_XML = """
<node>
  <interface name="org.freedesktop.PackageKit.Modify">
    <method name="InstallGStreamerResources">
      <arg type="u" direction="in"/><arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>
"""

# name -> (bus name, object path, introspection); the dock's object path is a signal's.
SERVICES = {
    "dock": ("com.canonical.Unity", None, None),
    "notifications": ("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                      NOTIFICATIONS_XML),
    "file-manager": ("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                     FILE_MANAGER_XML),
    "codec-installer": ("org.freedesktop.PackageKit", "/org/freedesktop/PackageKit",
                        CODEC_INSTALLER_XML),
}


def _plain(value):
    """Unpacked GVariant values as JSON: byte arrays become base64 text, tuples lists."""
    if isinstance(value, (bytes, bytearray)):
        return {"base64": base64.b64encode(bytes(value)).decode()}
    if isinstance(value, dict):
        return {k: _plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    return value


def _serve(name, log_path):
    from gi.repository import Gio, GLib

    bus_name, path, xml = SERVICES[name]
    interfaces = Gio.DBusNodeInfo.new_for_xml(xml).interfaces if xml else []
    next_id = [0]
    log = open(log_path, "a", buffering=1, encoding="utf-8")

    def reply(member, args):
        if member == "Notify":
            next_id[0] += 1
            return GLib.Variant("(u)", (args[1] or next_id[0],))
        if member == "GetCapabilities":
            return GLib.Variant("(as)", (["body", "actions", "icon-static"],))
        if member == "GetServerInformation":
            return GLib.Variant("(ssss)", ("corvane-e2e", "Corvane tests", "1.0", "1.2"))
        return None

    def on_call(connection, sender, object_path, interface, member, parameters, invocation):
        args = parameters.unpack()
        answer = reply(member, args)
        record = {"member": member, "interface": interface, "sender": sender,
                  "signature": parameters.get_type_string(), "args": _plain(list(args))}
        if member == "Notify":
            record["id"] = answer.unpack()[0]
        log.write(json.dumps(record) + "\n")
        invocation.return_value(answer)
        if member == "InvokeAction":
            # What the server sends when the person clicks a notification or its button.
            connection.emit_signal(None, path, bus_name, "ActionInvoked",
                                   GLib.Variant("(us)", (args[0], args[1])))
        if member == "CloseNotification":
            connection.emit_signal(None, path, interface, "NotificationClosed",
                                   GLib.Variant("(uu)", (args[0], 3)))

    connection = Gio.DBusConnection.new_for_address_sync(
        os.environ["DBUS_SESSION_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    for info in interfaces:
        connection.register_object(path, info, on_call, None, None)
    if name == "dock":
        def on_signal(connection, sender, object_path, interface, member, parameters):
            log.write(json.dumps({"member": member, "interface": interface, "sender": sender,
                                  "path": object_path,
                                  "signature": parameters.get_type_string(),
                                  "args": _plain(list(parameters.unpack()))}) + "\n")

        connection.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", None, None, None,
                                    Gio.DBusSignalFlags.NONE, on_signal)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        print(f"could not own {bus_name}", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(connection, bus_name, Gio.BusNameOwnerFlags.NONE,
                                   acquired, lost)
    loop.run()


class ServiceRecorder:
    """The test's view of a running stand-in: the calls it received so far."""

    def __init__(self, name, log_path, process):
        self.name = name
        self.log_path = log_path
        self.process = process

    def calls(self, member=None):
        """Recorded calls, each a dict with "member", "args" (a list of plain values),
        "signature" and "sender" (and for Notify the "id" it answered); only those of
        `member` when given."""
        try:
            with open(self.log_path, encoding="utf-8") as f:
                records = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        return [r for r in records if member is None or r["member"] == member]

    def invoke_action(self, desktop, notification_id, key="default"):
        """Have the notification server report that the person activated notification
        `notification_id` (its action `key`), as a click on it does."""
        desktop.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                     "--object-path", "/org/freedesktop/Notifications", "--method",
                     "org.corvane.e2e.Control.InvokeAction", str(notification_id), key],
                    check=True)

    def wait_call(self, member, predicate=None, timeout=20.0):
        """Wait for a call of `member` whose args satisfy `predicate(args)` and return it."""
        from .wait import wait_until

        return wait_until(
            lambda: next((c for c in self.calls(member)
                          if predicate is None or predicate(c["args"])), None),
            timeout, message=lambda: f"no {member} call on {self.name} within {timeout:g} s; "
                                     f"calls: {self.calls()!r}")


if __name__ == "__main__":
    _serve(sys.argv[1], sys.argv[2])
