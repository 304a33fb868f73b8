"""The local demo service: the backend stand-in, a trojan and a shadowsocks server, and a
small web site, all on 127.0.0.1.

The servers and the site form the far side. They run in a mount namespace of their own
whose /etc/hosts knows the site's name, so the name resolves there and nowhere else: a
browser on this side reaches the site only through the engine and the trojan server, and
the route the engine reports for it is the route a page from the real internet would take.
A mount namespace needs no root (an unprivileged user namespace carries it), so the demo
looks the same for root and for a normal user; where the system forbids unprivileged user
namespaces, the servers run without it and the site is left out.
"""

import json
import os
import secrets
import socket
from pathlib import Path

from session import Backend, Failure, Processes, make_certificates, run, wait_for_port

BACKEND_PORT = 8443
TROJAN_PORT = 18443
SHADOWSOCKS_PORT = 18388
SITE_PORT = 18080
SITE_NAME = "demo-site.orvan.test"
SITE_URL = f"http://{SITE_NAME}:{SITE_PORT}/"
ACCOUNT = ("alice", "wonderland")
AREAS = [{"code": "jp", "name": "日本"}, {"code": "us", "name": "美国"},
         {"code": "sg", "name": "新加坡"}, {"code": "hk", "name": "香港"}]

SITE_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Orvan demo site</title>
<style>body {{ font: 20px sans-serif; margin: 60px; background: #3b3a4f; color: #fff; }}
code {{ color: #ffd54f; }}</style></head>
<body><h1>Hello from the Orvan demo site</h1>
<p>This page came through Orvan's engine and the demo's trojan server: its name,
<code>{name}</code>, is known only on the far side.</p>
<p id="token">visit {token}</p></body></html>
"""


def port_is_free(port):
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
        return True


def far_side_prefix():
    """The command prefix that runs a program in a mount namespace of its own, or None
    when this system allows none to this user."""
    prefix = ["unshare", "--mount"]
    if os.geteuid() != 0:
        prefix += ["--user", "--map-root-user"]
    probe = run([*prefix, "true"], check=False, timeout=10)
    return prefix if probe.returncode == 0 else None


class DemoService:
    """Starts the demo service's programs; `processes` stops them."""

    def __init__(self, processes: Processes, bin_dir: Path, data: Path):
        self.processes = processes
        self.data = data
        self.peers = data / "peers"
        self.peers.mkdir(parents=True, exist_ok=True)
        os.chmod(data, 0o700)
        busy = [port for port in (BACKEND_PORT, TROJAN_PORT, SHADOWSOCKS_PORT, SITE_PORT, 7890)
                if not port_is_free(port)]
        if busy:
            raise Failure(f"port{'s' if len(busy) > 1 else ''} {', '.join(map(str, busy))} on "
                          "127.0.0.1 already in use (another demo, or an Orvan of your own?)")
        # Fresh certificates and passwords every run: nothing of the peers needs to last.
        make_certificates(self.peers)
        trojan_secret = secrets.token_hex(16)
        shadowsocks_secret = secrets.token_hex(16)
        for key in self.peers.glob("*.key"):
            key.chmod(0o600)

        self.far_side = far_side_prefix()
        self.hosts = self.peers / "hosts"
        self.hosts.write_text(f"127.0.0.1 localhost {SITE_NAME}\n")

        trojan_config = self.peers / "trojan.json"
        trojan_config.write_text(json.dumps({
            "run_type": "server", "local_addr": "127.0.0.1", "local_port": TROJAN_PORT,
            "remote_addr": "127.0.0.1", "remote_port": SITE_PORT, "password": [trojan_secret],
            "log_level": 1, "ssl": {"cert": str(self.peers / "server.pem"),
                                    "key": str(self.peers / "server.key")}}))
        trojan_config.chmod(0o600)
        far = self.on_far_side
        processes.start("trojan", far(["trojan", "-c", str(trojan_config)]))
        processes.start("shadowsocks", far(["ss-server", "-s", "127.0.0.1", "-p",
                                            str(SHADOWSOCKS_PORT), "-k", shadowsocks_secret,
                                            "-m", "chacha20-ietf-poly1305"]))
        self.token = secrets.token_hex(6)
        if self.far_side:
            site = self.peers / "site"
            site.mkdir(exist_ok=True)
            (site / "index.html").write_text(SITE_PAGE.format(name=SITE_NAME, token=self.token))
            # HTTP/1.1 keeps the connection open after the answer, so the engine's
            # connection list still shows it while the browser finishes the page.
            processes.start("site", far(["/usr/bin/python3", "-m", "http.server", str(SITE_PORT),
                                         "--bind", "127.0.0.1", "--directory", str(site),
                                         "--protocol", "HTTP/1.1"]))
        for port in (TROJAN_PORT, SHADOWSOCKS_PORT) + ((SITE_PORT,) if self.far_side else ()):
            wait_for_port("127.0.0.1", port)

        service = {"host": "127.0.0.1", "port": TROJAN_PORT, "secret": trojan_secret,
                   "sni": "localhost", "gpt_host": "127.0.0.1", "gpt_port": SHADOWSOCKS_PORT,
                   "gpt_password": shadowsocks_secret}
        self.backend = Backend(processes, bin_dir / "orvan-demo-backend", data / "backend", {
            "areas": AREAS, "services": {"*": service},
            "accounts": [{"username": ACCOUNT[0], "password": ACCOUNT[1]}]},
            listen=f"127.0.0.1:{BACKEND_PORT}")
        (data / "backend.json").chmod(0o600)
        # The engine checks the trojan server's certificate against the system's trusted
        # ones, which for the demo include the demo's own CA.
        self.trusted = self.peers / "trusted.pem"
        self.trusted.write_text(Path("/etc/ssl/certs/ca-certificates.crt").read_text()
                                + (self.peers / "ca.pem").read_text())

    def on_far_side(self, argv):
        """The command that runs argv with the far side's /etc/hosts, where there is one."""
        if not self.far_side:
            return argv
        return [*self.far_side, "--", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"',
                str(self.hosts), *argv]

    def client_env(self):
        """What the client needs to talk to the demo service instead of the real one."""
        return {"SSL_CERT_FILE": str(self.trusted), "ORVAN_BACKEND_URL": self.backend.url,
                "ORVAN_EXTRA_CA_FILE": str(self.backend.ca)}

    def account_of_device(self, device):
        """The account the stand-in has bound a device to, from its saved state."""
        state = json.loads((self.backend.data / "state.json").read_text())
        return state["devices"][device]["bound_to"]

    def trojan_carried_site(self):
        return SITE_NAME in self.processes.log("trojan")
