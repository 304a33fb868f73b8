"""A desktop session of the demo's own, so that the client never touches the user's.

The client keeps its preferences and engine files in the XDG folders, its token in the
Secret Service, and sets the system proxy in GSettings. Here each of them is the demo's:
XDG folders under one folder, GSettings in a keyfile there, a session bus with an unlocked
gnome-keyring of its own, and its own temporary folder (which also holds the client's
one-per-user socket, so an Orvan of the user's own is neither found nor disturbed).
"""

import shlex
import shutil
from pathlib import Path

from session import Processes, run, wait_for

KEYRING_PASSWORD = "orvan-demo"


def without_proxy_variables(env):
    return {key: value for key, value in env.items() if not key.lower().endswith("_proxy")}


class PrivateSession:
    def __init__(self, processes: Processes, folder: Path, base_env, fresh=False, runtime=True):
        """`fresh` starts from empty folders; `runtime` gives the session a runtime folder
        of its own (a client on the user's Wayland display needs the user's)."""
        if fresh:
            shutil.rmtree(folder, ignore_errors=True)
        self.folder = folder
        folders = {"XDG_CONFIG_HOME": folder / "config", "XDG_DATA_HOME": folder / "data",
                   "XDG_CACHE_HOME": folder / "cache", "TMPDIR": folder / "tmp"}
        if runtime:
            folders["XDG_RUNTIME_DIR"] = folder / "runtime"
        for path in [folder, *folders.values()]:
            path.mkdir(parents=True, exist_ok=True)
            path.chmod(0o700)
        env = without_proxy_variables(base_env)
        for key in ("DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK",
                    "DESKTOP_SESSION", "KDE_FULL_SESSION", "ORVAN_SYSTEM_PROXY"):
            env.pop(key, None)
        env.update({key: str(path) for key, path in folders.items()})
        env.update(GSETTINGS_BACKEND="keyfile", ORVAN_SYSTEM_PROXY="gnome")

        bus = folder / "tmp" / "bus"
        bus.unlink(missing_ok=True)
        processes.start("session-bus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                        f"--address=unix:path={bus}"], env=env)
        wait_for("the session bus", bus.exists, timeout=20)
        env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={bus}"
        # The login keyring is made with this password on the first run and unlocked with it
        # later; without --unlock the daemon would ask for it in a dialog nobody sees. Its
        # control socket stays in the session's folder, clear of a keyring of the user's own
        # in the user's runtime folder.
        keyring = ("gnome-keyring-daemon --foreground --unlock --components=secrets "
                   f"--control-directory={shlex.quote(str(folder / 'keyring'))}")
        processes.start("keyring", ["sh", "-c", f"printf %s {KEYRING_PASSWORD} | exec {keyring}"],
                        env=env)
        wait_for("the Secret Service", lambda: "true" in run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
             "org.freedesktop.secrets"], env=env, check=False).stdout, timeout=20)
        self.env = env
