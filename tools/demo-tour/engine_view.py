"""The engine inside a running client, seen from outside through its local controller.

The client starts the controller on a loopback port it picks at random and tells no one;
the port is found among the sockets the client's process listens on (the engine lives in
that process), as any tool on the machine could find it, and known by its greeting.
"""

import json
import re
import subprocess
import threading
import urllib.request
from pathlib import Path

PROXY_PORT = 7890


def listening_loopback_ports(pid):
    """The TCP ports a process listens on at 127.0.0.1."""
    sockets = set()
    for link in Path(f"/proc/{pid}/fd").iterdir():
        try:
            target = link.readlink().name
        except OSError:
            continue
        if target.startswith("socket:["):
            sockets.add(target[len("socket:["):-1])
    ports = []
    for line in Path(f"/proc/{pid}/net/tcp").read_text().splitlines()[1:]:
        fields = line.split()
        local, state, inode = fields[1], fields[3], fields[9]
        address, port = local.split(":")
        # 0A is LISTEN; 0100007F is 127.0.0.1 in the kernel's byte order.
        if state == "0A" and address == "0100007F" and inode in sockets:
            ports.append(int(port, 16))
    return ports


def holder_of(port):
    """Who listens on 127.0.0.1:port, as `ss` tells (it names other users' processes only
    to root); None when nobody does."""
    listing = subprocess.run(["ss", "-ltnpH", f"src 127.0.0.1:{port}"], capture_output=True,
                             text=True, check=False).stdout
    if not listing.strip():
        return None
    found = re.search(r'users:\(\("([^"]+)",pid=(\d+)', listing)
    return f"{found.group(1)}, pid {found.group(2)}" if found else "a process of another user"


class EngineView:
    def __init__(self, base, secret):
        self.base = base
        self._secret = secret
        # The controller answers loopback callers only; no proxy of the environment applies.
        self._opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    @classmethod
    def of_client(cls, pid, secret):
        """The controller of the client with this process id, or None while it has none.
        `secret` is the one the client was started with (ORVAN_CONTROLLER_SECRET)."""
        for port in listening_loopback_ports(pid):
            if port == PROXY_PORT:
                continue
            view = cls(f"http://127.0.0.1:{port}", secret)
            try:
                if view.get("/").get("hello") == "orvan":
                    return view
            except (OSError, ValueError):
                continue
        return None

    def get(self, path):
        request = urllib.request.Request(self.base + path,
                                         headers={"Authorization": f"Bearer {self._secret}"})
        with self._opener.open(request, timeout=5) as answer:
            return json.loads(answer.read())

    def connections(self):
        return self.get("/connections")["connections"]

    def proxy(self, name):
        return self.get("/proxies")["proxies"].get(name, {})


class ConnectionWatch:
    """Collects the connections the engine lists for one host while something runs: a
    page's connections live only as long as the browser keeps them."""

    def __init__(self, engine: EngineView, host):
        self.engine = engine
        self.host = host
        self.seen = {}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)

    def _watch(self):
        while not self._stop.is_set():
            try:
                for connection in self.engine.connections():
                    if connection.get("host") == self.host:
                        self.seen[connection["id"]] = connection
            except (OSError, ValueError, KeyError):
                pass
            self._stop.wait(0.02)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_):
        self._stop.set()
        self._thread.join()
