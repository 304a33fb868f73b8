#!/usr/bin/env python3
"""orvan-capture-helper as the client meets it, and as it is when the client dies.

Each case runs in a network namespace of its own, made here, with a veth uplink and default
routes so the routing table is not empty. A stand-in client (stand_in_client.py) starts the
real helper and receives the device. The cases show that the capture is there while the
client holds the device, that it is gone within a second of the client's death however it
dies, that the helper's own death takes nothing away (it keeps no capability and no
descriptor of the device), that the link's DNS is set through systemd-resolved when that
runs (a stand-in on a private system bus), and that the helper refuses every caller and
request but the one it was made for.

Needs root and network namespaces; exits 77 (skipped) without them.
Usage: capture_helper_test.py <orvan-capture-helper>
"""
import ctypes
import json
import os
import signal
import socket
import subprocess
import sys
import time

SKIP = 77
CLONE_NEWNET = 0x40000000
CLONE_NEWNS = 0x00020000
MS_REC = 0x4000
MS_PRIVATE = 0x40000
# Debian's own Python, which has python3-dbus and python3-gi (the first python3 on PATH
# may be another).
SYSTEM_PYTHON = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))
HELPER = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
libc = ctypes.CDLL(None, use_errno=True)


def ip(*arguments, check=True):
    return subprocess.run(["ip", *arguments], check=check, capture_output=True, text=True).stdout


def enter_fresh_network():
    """A new namespace for this process (and what it starts), set up like a real host."""
    if libc.unshare(CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNET)")
    ip("link", "set", "lo", "up")
    # A veth pair stands for the uplink (kernels without the dummy module have it too).
    ip("link", "add", "uplink0", "type", "veth", "peer", "name", "uplink0p")
    for link in ("uplink0", "uplink0p"):
        # No link-local address and no duplicate address detection: the baseline must not
        # change by itself while a case runs.
        with open(f"/proc/sys/net/ipv6/conf/{link}/addr_gen_mode", "w") as mode:
            mode.write("1")
    ip("addr", "add", "10.99.0.2/24", "dev", "uplink0")
    ip("addr", "add", "fd00:99::2/64", "dev", "uplink0", "nodad")
    ip("link", "set", "uplink0p", "up")
    ip("link", "set", "uplink0", "up")
    ip("route", "add", "default", "via", "10.99.0.1")
    ip("-6", "route", "add", "default", "via", "fd00:99::1")


class Skip(Exception):
    pass


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


class PrivateSystemBus:
    """A system bus of the case's own at the system bus's fixed place, /run/dbus, which
    this process and its children alone see (a mount namespace with a tmpfs there): the
    helper empties its environment and can only find the bus there."""

    def __enter__(self):
        if subprocess.run([SYSTEM_PYTHON, "-c", "import dbus, gi"],
                          capture_output=True).returncode != 0:
            raise Skip(f"{SYSTEM_PYTHON} lacks python3-dbus or python3-gi")
        if libc.unshare(CLONE_NEWNS) != 0:
            raise Skip("no mount namespace")
        if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
            raise Skip("mounts cannot be made private")
        os.makedirs("/run/dbus", exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run/dbus"], check=True)
        with open("/run/dbus/bus.conf", "w") as config:
            config.write(BUS_CONFIG)
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--config-file=/run/dbus/bus.conf", "--nofork", "--nopidfile",
             "--print-address"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.daemon.stdout.readline()  # printed once it listens
        self.programs = []
        return self

    def start_resolved(self, *options):
        resolved = subprocess.Popen(
            [SYSTEM_PYTHON, os.path.join(HERE, "resolved_stand_in.py"), *options],
            stdout=subprocess.PIPE, text=True,
            env={**os.environ,
                 "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/run/dbus/system_bus_socket"})
        self.programs.append(resolved)
        check(resolved.stdout.readline().strip() == "ready", "the resolved stand-in did not start")
        return resolved

    def __exit__(self, *_):
        for program in [*self.programs, self.daemon]:
            program.kill()
            program.wait()


def resolved_calls(resolved, count):
    return [json.loads(resolved.stdout.readline()) for _ in range(count)]


def network_state():
    """Everything the helper could leave behind: links, addresses, every routing table."""
    return {
        "links": sorted(link["ifname"] for link in json.loads(ip("-j", "link"))),
        "addresses": ip("-o", "addr"),
        "routes4": ip("route", "show", "table", "all"),
        "routes6": ip("-6", "route", "show", "table", "all"),
    }


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


def process_gone(pid):
    """True once pid has ended (a zombie has ended: it only waits to be counted)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


class StandInClient:
    def __init__(self, *options):
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "stand_in_client.py"), "--helper", HELPER,
             *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.first = self.answer()

    def answer(self):
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError("the stand-in client ended without an answer")
        return json.loads(line)

    def say(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.answer()

    def packet_to(self, address):
        """Sends one datagram to address from this namespace; returns what the client read."""
        family = socket.AF_INET6 if ":" in address else socket.AF_INET
        with socket.socket(family, socket.SOCK_DGRAM) as sender:
            sender.sendto(b"captured?", (address, 9))
        return self.say(f"packet {address}")


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_capture_up(client):
    reply = client.first["reply"]
    check(reply.get("status") == "ok", f"reply: {reply}")
    name = reply["device"]
    check(client.first["device"] == name, f"descriptor is for {client.first['device']}, not {name}")
    check(reply["ipv4"] == "198.18.0.1/30" and reply["ipv6"] == "fd6f:7276:616e::1/64"
          and reply["dns"] == "198.18.0.2" and reply["mtu"] == "1500", f"reply: {reply}")
    check(reply["dns-set"] in ("yes", "no") and (reply["dns-set"] == "yes" or reply["dns-note"]),
          f"DNS outcome without a note: {reply}")
    link = json.loads(ip("-j", "link", "show", "dev", name))[0]
    check("UP" in link["flags"] and link["mtu"] == 1500, f"link: {link}")
    addresses = ip("-o", "addr", "show", "dev", name)
    check("198.18.0.1/30" in addresses and "fd6f:7276:616e::1/64" in addresses, addresses)
    routes4 = ip("route", "show", "dev", name)
    routes6 = ip("-6", "route", "show", "dev", name)
    for route in ("0.0.0.0/1", "128.0.0.0/1"):
        check(route in routes4, f"{route} missing: {routes4}")
    for route in ("::/1", "8000::/1"):
        check(route in routes6, f"{route} missing: {routes6}")
    # The routes take traffic to anywhere, both families, to the descriptor the client holds.
    for address in ("100.64.1.1", "203.0.113.9", "2001:db8::9", "9000::1"):
        packet = client.packet_to(address)
        check(packet.get("destination") == address,
              f"a packet to {address} did not reach the client's device: {packet}")
    return name


def check_nothing_left(before, seconds=1.0):
    settled = wait_until(lambda: network_state() == before, seconds)
    after = network_state()
    check(settled, f"within {seconds} s the network is not as before:\n"
                   f"before {json.dumps(before, indent=1)}\nafter {json.dumps(after, indent=1)}")


# ---- cases


def client_killed():
    """SIGKILL of the client: within a second no device, addresses, routes, nor helper."""
    before = network_state()
    client = StandInClient()
    check_capture_up(client)
    killed = time.monotonic()
    client.process.kill()
    client.process.wait()
    check_nothing_left(before)
    print(f"  the network was as before {1000 * (time.monotonic() - killed):.0f} ms after the kill",
          flush=True)
    check(wait_until(lambda: process_gone(client.first["helper"]), 1.0),
          "the helper outlived its client by more than a second")


def helper_killed():
    """SIGKILL of the helper: the capture goes on while the client holds the device."""
    before = network_state()
    client = StandInClient()
    name = check_capture_up(client)
    os.kill(client.first["helper"], signal.SIGKILL)
    check(wait_until(lambda: process_gone(client.first["helper"]), 1.0), "helper did not die")
    time.sleep(0.2)
    check_capture_up(client)
    check(client.process.poll() is None, "the client died with the helper")
    ended = client.say("close")
    check(ended["exit"] == -signal.SIGKILL, f"helper's end: {ended}")
    client.process.wait()
    check_nothing_left(before)
    check(name not in network_state()["links"], "device left behind")


def check_helper_holds_nothing(pid):
    """While it waits, the helper has no capability and no descriptor but the standard
    three (the device's is the client's alone)."""
    with open(f"/proc/{pid}/status") as status_file:
        status = dict(line.split(":", 1) for line in status_file.read().splitlines())
    for field in ("CapInh", "CapPrm", "CapEff", "CapAmb"):
        check(int(status[field], 16) == 0, f"{field} is {status[field].strip()}")
    cap_net_admin = 12
    check(int(status["CapBnd"], 16) == 1 << cap_net_admin,
          f"bounding set {status['CapBnd'].strip()}")
    check(status["NoNewPrivs"].strip() == "1", "new privileges are allowed")
    descriptors = sorted(int(name) for name in os.listdir(f"/proc/{pid}/fd"))
    check(descriptors == [0, 1, 2], f"descriptors {descriptors}")


def client_closes():
    """The client's own goodbye: closing its ends lets the helper exit with success."""
    before = network_state()
    client = StandInClient()
    check_capture_up(client)
    check_helper_holds_nothing(client.first["helper"])
    ended = client.say("close")
    check(ended["exit"] == 0, f"the helper ended with {ended['exit']} after a normal close")
    client.process.wait()
    check_nothing_left(before)


def second_capture_fails_cleanly():
    """A capture whose routes are taken already fails, and leaves nothing half made.

    Another capture (or a VPN routing 0.0.0.0/1 and 128.0.0.0/1, as OpenVPN does) holds the
    routes: the helper must say so, hand out no device, and remove the device it made.
    """
    before = network_state()
    first = StandInClient()
    check_capture_up(first)
    during = network_state()
    second = StandInClient()
    reply = second.first["reply"]
    check(second.first["device"] is None and reply.get("status") == "error"
          and reply.get("error") == "network" and "route" in reply.get("reason", ""),
          f"second capture: {second.first}")
    check(second.first["exit"] == 1, f"second helper's exit: {second.first['exit']}")
    check_nothing_left(during)
    check_capture_up(first)
    first.process.kill()
    first.process.wait()
    check_nothing_left(before)


def ipv6_off():
    """A system with IPv6 switched off is captured on IPv4 alone, and says so."""
    with open("/proc/sys/net/ipv6/conf/default/disable_ipv6", "w") as switch:
        switch.write("1")  # every link made from here on, in this namespace only
    before = network_state()
    client = StandInClient()
    reply = client.first["reply"]
    check(reply.get("status") == "ok" and reply.get("ipv6") == "", f"reply: {reply}")
    name = reply["device"]
    routes4 = ip("route", "show", "dev", name)
    check("0.0.0.0/1" in routes4 and "128.0.0.0/1" in routes4, routes4)
    check(client.packet_to("203.0.113.9").get("destination") == "203.0.113.9",
          "IPv4 is not captured")
    client.process.kill()
    client.process.wait()
    check_nothing_left(before)


def link_dns_through_resolved():
    """With systemd-resolved running, the device's link gets the engine's DNS for every name."""
    before = network_state()
    with PrivateSystemBus() as bus:
        resolved = bus.start_resolved()
        # A bus address handed down is not followed: the helper talks to the system's bus
        # at its fixed place only.
        client = StandInClient("--env", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent")
        name = check_capture_up(client)
        check(client.first["reply"]["dns-set"] == "yes", f"reply: {client.first['reply']}")
        index = json.loads(ip("-j", "link", "show", "dev", name))[0]["ifindex"]
        calls = resolved_calls(resolved, 3)
        check(calls == [
            {"method": "SetLinkDNS", "arguments": [index, [[socket.AF_INET, [198, 18, 0, 2]]]]},
            {"method": "SetLinkDomains", "arguments": [index, [[".", True]]]},
            {"method": "SetLinkDefaultRoute", "arguments": [index, True]},
        ], f"resolved was asked: {calls}")
        client.process.kill()
        client.process.wait()
        check_nothing_left(before)


def link_dns_refused():
    """resolved refusing a part: nothing of the link's DNS stays, the capture goes on, the reply says why."""
    with PrivateSystemBus() as bus:
        resolved = bus.start_resolved("--refuse", "SetLinkDomains")
        client = StandInClient()
        name = check_capture_up(client)
        reply = client.first["reply"]
        check(reply["dns-set"] == "no" and "not allowed" in reply.get("dns-note", ""),
              f"reply: {reply}")
        index = json.loads(ip("-j", "link", "show", "dev", name))[0]["ifindex"]
        methods = [(call["method"], call["arguments"][0]) for call in resolved_calls(resolved, 3)]
        check(methods == [("SetLinkDNS", index), ("SetLinkDomains", index), ("RevertLink", index)],
              f"resolved was asked: {methods}")


def link_dns_without_resolved():
    """A system bus without resolved: the link's DNS is left alone, and the reply says so."""
    with PrivateSystemBus():
        client = StandInClient()
        check_capture_up(client)
        reply = client.first["reply"]
        check(reply["dns-set"] == "no" and reply.get("dns-note") == "systemd-resolved is not running",
              f"reply: {reply}")


# What a wrong caller or request gets: (name, stand-in options, whether the helper answers
# on the socket, a word its error output must contain).
REFUSALS = [
    ("an argument", ["--arg=--device=eth0"], False, "no arguments"),
    ("a command as argument", ["--arg=/bin/sh"], False, "no arguments"),
    ("another request", ["--request", "open-capture 2\n"], True, ""),
    ("the request with more after it", ["--request", "open-capture 1\nip link del uplink0\n"],
     True, ""),
    ("the request cut short", ["--request", "open-capture"], True, ""),
    ("no request at all", ["--no-request"], True, ""),
    ("a stream socket", ["--socket", "stream"], False, "SOCK_SEQPACKET"),
    ("a pipe", ["--socket", "pipe"], False, "not a socket"),
    ("a socket its parent did not make", ["--socket", "foreign"], False, "parent"),
    ("a user other than pkexec's caller", ["--env", "PKEXEC_UID=1000"], False, "pkexec"),
    ("a user id that is none", ["--env", "PKEXEC_UID=0x0"], False, "PKEXEC_UID"),
    ("started without privileges", ["--uid", "65534"], False, "root"),
]


def refusals():
    """Every case of the table: exit status 2, nothing made, and no descriptor handed out."""
    before = network_state()
    for name, options, answers, word in REFUSALS:
        client = StandInClient(*options)
        result = client.first
        client.process.wait()
        check(result["device"] is None, f"{name}: a device was handed out")
        check(result["exit"] == 2, f"{name}: exit status {result['exit']} ({result['stderr']})")
        if answers:
            check(result["reply"].get("status") == "error"
                  and result["reply"].get("error") == "refused", f"{name}: {result['reply']}")
        else:
            check(result["reply"] == {}, f"{name}: answered a caller it refused: {result['reply']}")
        check(word in result["stderr"], f"{name}: error output {result['stderr']!r}")
        check(network_state() == before, f"{name}: the network changed")


CASES = [client_killed, helper_killed, client_closes, second_capture_fails_cleanly, refusals,
         ipv6_off, link_dns_through_resolved, link_dns_refused, link_dns_without_resolved]


def main():
    if not HELPER or not os.access(HELPER, os.X_OK):
        print(f"no helper at {HELPER!r}")
        return 1
    if os.geteuid() != 0:
        print("SKIP: the capture tests need root")
        return SKIP
    if not os.path.exists("/dev/net/tun"):
        print("SKIP: no /dev/net/tun")
        return SKIP
    failed = passed = 0
    for case in CASES:
        pid = os.fork()
        if pid == 0:
            try:
                enter_fresh_network()
            except (OSError, subprocess.CalledProcessError) as error:
                print(f"SKIP {case.__name__}: no network namespace: {error}", flush=True)
                os._exit(SKIP)
            try:
                case()
                os._exit(0)
            except Skip as why:
                print(f"SKIP {case.__name__}: {why}", flush=True)
                os._exit(SKIP)
            except Exception as error:  # noqa: BLE001 - any failure fails the case
                print(f"FAIL {case.__name__}: {error}", flush=True)
                os._exit(1)
        _, status = os.waitpid(pid, 0)
        code = os.waitstatus_to_exitcode(status)
        if code == SKIP:
            continue
        summary = case.__doc__.splitlines()[0]
        print(f"{'PASS' if code == 0 else 'FAIL'} {case.__name__}: {summary}", flush=True)
        failed += code != 0
        passed += code == 0
    if failed:
        return 1
    return 0 if passed else SKIP


if __name__ == "__main__":
    sys.exit(main())
