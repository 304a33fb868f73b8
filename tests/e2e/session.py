"""Pieces of a desktop session for end-to-end tests of the real client.

Everything here is real: an X server (Xvfb) with a tray host (trayer), a Wayland
compositor (weston, headless), the backend stand-in, a trojan and a shadowsocks server,
a web site, Chromium. The servers and the site live in a network namespace of the test's
own whose names resolve only inside it, so a page that loads proves that the browser went
through the proxy the client set.
"""

import contextlib
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import time
import urllib.request
from pathlib import Path


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=30.0, interval=0.2):
    """Polls `probe` until it returns something truthy; fails naming `what`."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = probe()
        if last:
            return last
        time.sleep(interval)
    raise Failure(f"timed out after {timeout:.0f} s waiting for {what} (last seen: {last!r})")


def run(argv, env=None, timeout=60, check=True):
    result = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=timeout)
    if check and result.returncode != 0:
        raise Failure(f"{' '.join(map(str, argv))} failed ({result.returncode}): {result.stderr}")
    return result


class Processes:
    """Started programs, each with its own log; all stopped when the test ends."""

    def __init__(self, logs: Path):
        self.logs = logs
        self.started = []

    def start(self, name, argv, env=None, pass_fds=()):
        log = open(self.logs / f"{name}.log", "w")
        process = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, pass_fds=pass_fds,
                                   start_new_session=True)
        self.started.append((name, process, log))
        return process

    def log(self, name):
        return (self.logs / f"{name}.log").read_text(errors="replace")

    def stop_all(self):
        for _, process, _ in reversed(self.started):
            if process.poll() is None:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(process.pid, signal.SIGTERM)
        for _, process, log in reversed(self.started):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(process.pid, signal.SIGKILL)
                process.wait()
            log.close()


class FarSide:
    """A network namespace joined to this one by a veth pair, with its own /etc/hosts."""

    def __init__(self, names):
        suffix = os.getpid() % 100000
        self.namespace = f"orvan-e2e-{os.getpid()}"
        self.near_link = f"ove{suffix}n"
        far_link = f"ove{suffix}f"
        subnet = f"10.78.{os.getpid() % 200 + 20}."
        self.near_address = subnet + "1"
        self.address = subnet + "2"
        hosts = Path("/etc/netns") / self.namespace
        hosts.mkdir(parents=True, exist_ok=True)
        (hosts / "hosts").write_text(
            "127.0.0.1 localhost\n" + "".join(f"{self.address} {name}\n" for name in names))
        for command in (
                f"ip netns add {self.namespace}",
                f"ip link add {self.near_link} type veth peer name {far_link}",
                f"ip link set {far_link} netns {self.namespace}",
                f"ip addr add {self.near_address}/24 dev {self.near_link}",
                f"ip link set {self.near_link} up",
                f"ip netns exec {self.namespace} ip addr add {self.address}/24 dev {far_link}",
                f"ip netns exec {self.namespace} ip link set {far_link} up",
                f"ip netns exec {self.namespace} ip link set lo up"):
            run(command.split())

    def command(self, argv):
        return ["ip", "netns", "exec", self.namespace, *argv]

    def close(self):
        pids = run(["ip", "netns", "pids", self.namespace], check=False).stdout.split()
        for pid in pids:
            with contextlib.suppress(ProcessLookupError, ValueError):
                os.kill(int(pid), signal.SIGKILL)
        run(["ip", "link", "del", self.near_link], check=False)
        run(["ip", "netns", "del", self.namespace], check=False)
        shutil.rmtree(Path("/etc/netns") / self.namespace, ignore_errors=True)


def wait_for_port(address, port, timeout=20.0):
    def reachable():
        with socket.socket() as probe:
            probe.settimeout(0.5)
            return probe.connect_ex((address, port)) == 0

    wait_for(f"{address}:{port} to accept connections", reachable, timeout)


def make_certificates(folder: Path):
    """A CA and a server certificate for "localhost", as a trojan server carries."""
    def openssl(*args):
        run(["openssl", *args])
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", str(folder / "ca.key"), "-out", str(folder / "ca.pem"), "-days", "2",
            "-subj", "/CN=Orvan e2e CA")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", str(folder / "server.key"), "-out", str(folder / "server.csr"),
            "-subj", "/CN=localhost")
    (folder / "san.ext").write_text("subjectAltName=DNS:localhost")
    openssl("x509", "-req", "-in", str(folder / "server.csr"), "-CA", str(folder / "ca.pem"),
            "-CAkey", str(folder / "ca.key"), "-CAcreateserial", "-days", "2",
            "-extfile", str(folder / "san.ext"), "-out", str(folder / "server.pem"))


class Backend:
    """The backend stand-in on a loopback port (a free one unless named), with its test
    controls."""

    def __init__(self, processes: Processes, binary: Path, data: Path, config: dict,
                 listen="127.0.0.1:0"):
        data.mkdir(parents=True, exist_ok=True)
        config_file = data.parent / "backend.json"
        config_file.write_text(json.dumps(config, ensure_ascii=False))
        self.data = data
        processes.start("backend", [str(binary), "--data", str(data), "--listen", listen,
                                    "--config", str(config_file)])
        match = wait_for("the backend stand-in to listen",
                         lambda: re.search(r"listening (https://127\.0\.0\.1:\d+)",
                                           processes.log("backend")), timeout=30)
        self.url = match.group(1)
        self.ca = data / "ca.pem"
        self._context = ssl.create_default_context(cafile=str(self.ca))
        self._opener = urllib.request.build_opener(
            urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(context=self._context))

    def _admin(self, method, path, body=None):
        request = urllib.request.Request(
            self.url + path, method=method, data=None if body is None else json.dumps(body).encode(),
            headers={"X-Demo-Admin": (self.data / "admin-token").read_text().strip(),
                     "Content-Type": "application/json"})
        with self._opener.open(request, timeout=10) as answer:
            return answer.read()

    def paths(self):
        return [entry["path"] for entry in json.loads(self._admin("GET", "/demo/requests"))]

    def bodies(self, path):
        """The JSON bodies the stand-in received for one path, oldest first."""
        return [json.loads(entry["body"]) for entry in json.loads(self._admin("GET", "/demo/requests"))
                if entry["path"] == path]

    def clear_requests(self):
        self._admin("DELETE", "/demo/requests")


class GnomeProxySettings:
    """The system proxy as GNOME's applications (Chromium among them) read it."""

    def __init__(self, env):
        self.env = env

    def get(self, schema, key):
        return run(["gsettings", "get", schema, key], env=self.env).stdout.strip()

    def set(self, schema, key, value):
        run(["gsettings", "set", schema, key, value], env=self.env)

    def mode(self):
        return self.get("org.gnome.system.proxy", "mode")

    def points_at_engine(self):
        return (self.mode() == "'manual'"
                and all(self.get(f"org.gnome.system.proxy.{kind}", "host") == "'127.0.0.1'"
                        and self.get(f"org.gnome.system.proxy.{kind}", "port") == "7890"
                        for kind in ("http", "https")))


class Browser:
    """Headless Chromium reading the proxy from the GNOME settings, like a user's browser."""

    def __init__(self, env, profile: Path):
        self.env = env
        self.profile = profile

    def _run(self, url, *action):
        shutil.rmtree(self.profile, ignore_errors=True)
        # Chromium's own traffic (updates, sync, safe browsing) is switched off: the test's
        # network is loopback and its own namespace, and nothing else.
        return run(["chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                    "--disable-quic", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--disable-domain-reliability",
                    "--password-store=basic", "--no-first-run", f"--user-data-dir={self.profile}",
                    "--virtual-time-budget=5000", *action, url],
                   env=self.env, timeout=90, check=False)

    def fetch(self, url):
        """The page's document as the browser ended up with it; empty when it failed."""
        return self._run(url, "--dump-dom").stdout

    def screenshot(self, url, path: Path, size=(1000, 560)):
        self._run(url, f"--screenshot={path}", f"--window-size={size[0]},{size[1]}")
        return path


class XDisplay:
    """Xvfb with trayer as the tray host; windows found, clicked and captured with xdotool
    and ImageMagick, close requests sent as a window manager would."""

    def __init__(self, processes: Processes, env):
        read_end, write_end = os.pipe()
        processes.start("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                 "1280x1024x24", "-nolisten", "tcp"], env=env, pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as answer:
            number = answer.readline().strip()
        if not number:
            raise Failure("Xvfb did not start: " + processes.log("xvfb"))
        self.name = f":{number}"
        self.env = dict(env, DISPLAY=self.name)
        processes.start("trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype",
                                   "pixel", "--width", "200", "--height", "40", "--transparent",
                                   "false"], env=self.env)
        wait_for("the tray host", lambda: self.search("--class", "trayer"), timeout=60)

    def xdotool(self, *args, check=True):
        return run(["xdotool", *map(str, args)], env=self.env, check=check).stdout

    def search(self, *criteria):
        return self.xdotool("search", "--onlyvisible", *criteria, check=False).split()

    def geometry(self, window):
        values = dict(line.split("=", 1) for line in
                      self.xdotool("getwindowgeometry", "--shell", window).split())
        return tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))

    def windows_of(self, window_class):
        return [(window, self.geometry(window)) for window in self.search("--class", window_class)]

    def click(self, window, x, y, button=1):
        self.xdotool("mousemove", "--window", window, x, y, "click", button)

    def keys(self, *names):
        for name in names:
            self.xdotool("key", name)
            time.sleep(0.15)

    def capture(self, window, path: Path):
        run(["import", "-window", str(window), str(path)], env=self.env)
        return path

    def request_close(self, window):
        """WM_DELETE_WINDOW, what a window manager sends for the title bar's close button."""
        from Xlib import X, display, protocol
        connection = display.Display(self.name)
        target = connection.create_resource_object("window", int(window))
        delete = connection.intern_atom("WM_DELETE_WINDOW")
        message = protocol.event.ClientMessage(
            window=target, client_type=connection.intern_atom("WM_PROTOCOLS"),
            data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        target.send_event(message, event_mask=X.NoEventMask)
        # A round trip, so the server has taken the event before the connection closes.
        connection.sync()
        connection.close()


def colour_runs(picture_path: Path, x, colour, tolerance=6, shortest=20):
    """The vertical runs of `colour` down column x, as (top, bottom) pairs, top first."""
    from PIL import Image
    with Image.open(picture_path) as picture:
        rgb = picture.convert("RGB")
        runs, start = [], None
        for y in range(rgb.height + 1):
            pixel = rgb.getpixel((x, y)) if y < rgb.height else None
            inside = pixel is not None and all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))
            if inside and start is None:
                start = y
            elif not inside and start is not None:
                if y - start >= shortest:
                    runs.append((start, y))
                start = None
        return runs


def count_near(picture_path: Path, box, colour, tolerance=40):
    """How many pixels inside box (left, top, right, bottom) are near `colour`."""
    from PIL import Image
    with Image.open(picture_path) as picture:
        rgb = picture.convert("RGB").crop(box)
        return sum(1 for pixel in rgb.getdata()
                   if all(abs(a - b) <= tolerance for a, b in zip(pixel, colour)))


def checked_menu_rows(picture_path: Path, rows):
    """The entries of a captured menu that are drawn checked. The menus use Qt's Fusion
    look, which sets a checked entry's icon in a sunken grey frame: its left edge is a
    vertical grey line a few pixels from the menu's left side, absent on other entries."""
    from PIL import Image
    with Image.open(picture_path) as picture:
        rgb = picture.convert("RGB")
        height = rgb.height / rows
        checked = []
        for row in range(rows):
            grey = 0
            for y in range(int(row * height), int((row + 1) * height)):
                for x in range(3, 8):
                    r, g, b = rgb.getpixel((x, y))
                    if max(r, g, b) - min(r, g, b) <= 12 and 60 <= r <= 170:
                        grey += 1
            if grey >= height / 2:
                checked.append(row)
        return checked


def find_disc(picture_path: Path, colour, tolerance=6, shortest=60):
    """The centre of the connect control: the longest vertical run of its colour through a
    column left of the middle (the middle one crosses the glyph on the disc). None when the
    disc is not there in that colour."""
    from PIL import Image
    with Image.open(picture_path) as picture:
        rgb = picture.convert("RGB")
        middle = rgb.width // 2
        column = middle - 40
        best = (0, 0)
        start = None
        for y in range(rgb.height + 1):
            pixel = rgb.getpixel((column, y)) if y < rgb.height else None
            inside = pixel is not None and all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))
            if inside and start is None:
                start = y
            elif not inside and start is not None:
                if y - start > best[1] - best[0]:
                    best = (start, y)
                start = None
        if best[1] - best[0] < shortest:
            return None
        return middle, (best[0] + best[1]) // 2
