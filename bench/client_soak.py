#!/usr/bin/env python3
"""The client over a long run: does it stay light?

usage (as root, in a private session and network; bench/client-soak sets both up):
    client_soak.py BIN_DIR [--minutes M] [--screenshots DIR] [--json FILE]

The real orvan runs connected for M minutes (10 by default) on Xvfb with trayer as its tray
host, against the backend stand-in, with a trojan server, a shadowsocks server and a bulk
origin in a network namespace the run creates. It is the end-to-end harness of tests/e2e
(World, XDisplay, Desktop: the client driven by clicks found on screenshots), not a driver
of its own. Traffic flows all along, bounded: curl downloads at 2 MB/s through a CONNECT
tunnel and uploads at 250 KB/s as plain proxy requests, through whatever the GNOME proxy
settings say, as a user's programs would (so nothing flows while the client is
disconnected). The window is shown and hidden in turn, with a switch of the language and a
change of area in between.

Reported: the start-up time from launch to the window shown (and to the home page's first
request); resident memory, open descriptors and threads after the warm-up and at the end;
the CPU time the client spent per minute in each phase. The client process holds the
engine, so its figures are the engine's as well.
"""
import argparse
import json
import os
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from desktop_test import CONNECTED, SITE, Desktop, World  # noqa: E402
from session import Failure, XDisplay, run, wait_for, wait_for_port  # noqa: E402

ORIGIN_PORT = 8080
DOWNLOAD_RATE = 2_000_000  # bytes per second, paced by the origin
UPLOAD_RATE = "250K"       # curl's --limit-rate (uploads keep close to it)
DOWNLOAD_BYTES = 16_000_000
UPLOAD_BYTES = 2_000_000
TRANSFER_LIMIT = 20       # seconds per curl, whatever happens
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# The phases after the warm-up, as shares of the run; the warm-up takes the first tenth.
WARM_UP_SHARE = 0.10
PHASES = [
    # (name, window shown, what happens first)
    ("shown", True, None),
    ("hidden", False, None),
    ("shown, English", True, "language"),
    ("hidden, English", False, None),
    ("shown, other area", True, "area"),
    ("hidden, other area", False, None),
]


class Process:
    """Figures of one process from /proc."""

    def __init__(self, pid):
        self.pid = pid

    def status(self, field):
        for line in Path(f"/proc/{self.pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
        raise Failure(f"no {field} in /proc/{self.pid}/status")

    def cpu_seconds(self):
        # utime and stime, fields 14 and 15; the command name in brackets may hold spaces.
        fields = Path(f"/proc/{self.pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS

    def snapshot(self):
        return {"rss_kib": self.status("VmRSS"), "threads": self.status("Threads"),
                "descriptors": len(os.listdir(f"/proc/{self.pid}/fd")),
                "cpu_seconds": self.cpu_seconds()}


class Traffic:
    """Downloads and uploads through the system proxy, each in a loop of its own, while the
    GNOME settings point at the engine."""

    def __init__(self, world: World, scratch: Path):
        self.world = world
        self.body = scratch / "upload.bin"
        self.body.write_bytes(bytes(UPLOAD_BYTES))
        self.stopping = threading.Event()
        self.moved = {"down": 0, "up": 0, "transfers": 0, "failed": 0}
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.loop, args=(kind,), daemon=True)
                        for kind in ("down", "up")]

    def start(self):
        for thread in self.threads:
            thread.start()

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join(timeout=TRANSFER_LIMIT + 10)

    def loop(self, kind):
        url = f"http://{SITE}:{ORIGIN_PORT}"
        while not self.stopping.is_set():
            if not self.world.proxy.points_at_engine():
                self.stopping.wait(0.5)
                continue
            proxy = "http://127.0.0.1:7890"
            if kind == "down":
                argv = ["curl", "-sS", "-o", "/dev/null", "--proxytunnel", "-x", proxy,
                        f"{url}/bytes/{DOWNLOAD_BYTES}?rate={DOWNLOAD_RATE}"]
            else:
                argv = ["curl", "-sS", "-o", "/dev/null", "-x", proxy, "-H", "Expect:",
                        "--limit-rate", UPLOAD_RATE, "--data-binary", f"@{self.body}",
                        f"{url}/upload"]
            result = run([*argv, "--max-time", str(TRANSFER_LIMIT), "-w",
                          "%{size_download} %{size_upload}"],
                         env=self.world.env, timeout=TRANSFER_LIMIT + 10, check=False)
            sizes = result.stdout.split()
            with self.lock:
                self.moved["transfers"] += 1
                if result.returncode not in (0, 28):  # 28: the time limit, a partial transfer
                    self.moved["failed"] += 1
                if len(sizes) == 2:
                    self.moved["down"] += int(float(sizes[0]))
                    self.moved["up"] += int(float(sizes[1]))


class Sampler:
    """The client's figures every few seconds, for the curve between the two snapshots."""

    def __init__(self, process: Process, every=5.0):
        self.process = process
        self.every = every
        self.samples = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.began = time.monotonic()

    def loop(self):
        while not self.stopping.wait(self.every):
            try:
                self.samples.append((time.monotonic() - self.began, self.process.snapshot()))
            except (OSError, Failure):
                return  # the client has ended; the run reports that itself

    def start(self):
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.thread.join()


def show(desktop: Desktop, display: XDisplay):
    if desktop.main_window() is None:
        display.click(wait_for("the tray icon", desktop.tray_icon), 8, 8, button=1)
        wait_for("the tray's left click to show the window", desktop.main_window, timeout=15)


def hide(desktop: Desktop, display: XDisplay):
    for attempt in range(4):
        window = desktop.main_window()
        if window is None:
            return
        if attempt:
            print(f"hide: window {window} still shown, asking again; the client's windows: "
                  f"{display.windows_of('orvan')}", flush=True)
        display.request_close(window)
        try:
            wait_for("the window to hide", lambda: desktop.main_window() is None, timeout=5)
            return
        except Failure:
            continue
    raise Failure("the window did not hide on four close requests")


def connect(world: World, desktop: Desktop):
    desktop.click_connect()
    wait_for("the system proxy to point at the engine", world.proxy.points_at_engine, timeout=30)
    desktop.disc(CONNECTED, "soak-connected")


def soak(world: World, minutes: float, screenshots: Path):
    scratch = world.scratch
    world.processes.start("origin", world.far.command(
        ["/usr/bin/python3", str(Path(__file__).resolve().parent / "soak_origin.py"),
         world.far.address, str(ORIGIN_PORT)]))
    wait_for_port(world.far.address, ORIGIN_PORT)
    display = XDisplay(world.processes, world.env)
    env = dict(display.env, QT_QPA_PLATFORM="xcb")
    desktop = Desktop(world, display, screenshots)
    report = {"minutes": minutes, "load_before": Path("/proc/loadavg").read_text().split()[:3]}

    # Start-up: from launch to the window on the screen, and to the home page's first
    # request to the backend.
    launched = time.monotonic()
    client = world.start_client("orvan-soak", env)
    while desktop.main_window() is None:
        if client.poll() is not None:
            raise Failure(f"orvan ended with {client.returncode}: "
                          + world.processes.log("orvan-soak"))
        if time.monotonic() - launched > 60:
            raise Failure("no window within 60 s of the launch")
        time.sleep(0.02)
    report["start_to_window_s"] = time.monotonic() - launched
    world.wait_for_home_page(client, "orvan-soak")
    report["start_to_home_page_s"] = time.monotonic() - launched

    process = Process(client.pid)
    traffic = Traffic(world, scratch)
    sampler = Sampler(process)
    began = time.monotonic()
    total = minutes * 60
    sampler.start()
    try:
        # Warm-up: connected, traffic flowing, the window shown.
        connect(world, desktop)
        traffic.start()
        time.sleep(max(0.0, began + total * WARM_UP_SHARE - time.monotonic()))
        report["after_warm_up"] = process.snapshot()
        report["phases"] = []
        phase_length = total * (1 - WARM_UP_SHARE) / len(PHASES)
        for index, (name, shown, first) in enumerate(PHASES):
            start_time = time.monotonic()
            start_cpu = process.cpu_seconds()
            if first is not None:
                show(desktop, display)
            if first == "language":
                desktop.account_tab()
                desktop.choose_language(2, "Orvan")
                desktop.home_tab()
            elif first == "area":
                desktop.click_disconnect()
                wait_for("the system proxy to be removed",
                         lambda: not world.proxy.points_at_engine(), timeout=30)
                desktop.pick_area(1)
                connect(world, desktop)
            (show if shown else hide)(desktop, display)
            end = began + total * WARM_UP_SHARE + phase_length * (index + 1)
            if shown:
                # The home page with its figures, a few seconds into the phase.
                time.sleep(min(5.0, max(0.0, end - time.monotonic())))
                desktop.capture("soak-" + name.replace(", ", "-").replace(" ", "-"))
            time.sleep(max(0.0, end - time.monotonic()))
            seconds = time.monotonic() - start_time
            cpu = process.cpu_seconds() - start_cpu
            report["phases"].append({"name": name, "seconds": seconds, "cpu_seconds": cpu,
                                     "cpu_seconds_per_minute": cpu / seconds * 60})
            if client.poll() is not None:
                raise Failure(f"orvan ended with {client.returncode} during {name}")
        report["at_end"] = process.snapshot()
        icon = desktop.tray_icon()
        if icon:
            display.capture(icon, screenshots / "e2e-soak-tray-icon.png")
    except Failure:
        # What the screen showed, and every window of the client, for the one who looks.
        display.capture("root", screenshots / "e2e-soak-failed.png")
        print("the client's windows:", display.xdotool("search", "--class", "orvan", check=False),
              flush=True)
        raise
    finally:
        traffic.stop()
        sampler.stop()
    report["traffic"] = dict(traffic.moved)
    report["load_after"] = Path("/proc/loadavg").read_text().split()[:3]
    after = [sample for at, sample in sampler.samples if at >= total * WARM_UP_SHARE]
    if after:
        report["rss_kib_range_after_warm_up"] = [min(s["rss_kib"] for s in after),
                                                 max(s["rss_kib"] for s in after)]
    client.terminate()
    client.wait(timeout=30)
    return report


def verdict(passed):
    return "ok" if passed else "MISSED"


def print_report(report):
    warm, end = report["after_warm_up"], report["at_end"]
    growth = end["rss_kib"] / warm["rss_kib"] - 1
    print(f"\nClient soak, {report['minutes']:g} min (load average before "
          f"{' '.join(report['load_before'])}, after {' '.join(report['load_after'])})")
    print(f"  start-up: window shown {report['start_to_window_s']:.2f} s after launch, "
          f"home page's first request {report['start_to_home_page_s']:.2f} s")
    print(f"  traffic moved: {report['traffic']['down'] / 1e6:.0f} MB down, "
          f"{report['traffic']['up'] / 1e6:.0f} MB up in {report['traffic']['transfers']} "
          f"transfers ({report['traffic']['failed']} failed)")
    print("                     after warm-up      at the end")
    print(f"  RSS                {warm['rss_kib'] / 1024:10.1f} MiB {end['rss_kib'] / 1024:10.1f} MiB"
          f"   {growth:+.1%}  (goal within 5 %: {verdict(abs(growth) <= 0.05)})")
    if "rss_kib_range_after_warm_up" in report:
        low, high = report["rss_kib_range_after_warm_up"]
        print(f"  RSS range after warm-up: {low / 1024:.1f} to {high / 1024:.1f} MiB")
    for key, label in (("descriptors", "open descriptors"), ("threads", "threads")):
        print(f"  {label:18} {warm[key]:14d} {end[key]:14d}"
              f"   (goal no growth: {verdict(end[key] <= warm[key])})")
    print("  CPU per phase:")
    for phase in report["phases"]:
        print(f"    {phase['name']:20} {phase['seconds']:6.0f} s  {phase['cpu_seconds']:7.2f} s CPU"
              f"  = {phase['cpu_seconds_per_minute']:5.2f} s per minute")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bin_dir", type=Path)
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--screenshots", type=Path)
    parser.add_argument("--json", type=Path)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("client_soak: needs root for the far side's network namespace")
    screenshots = args.screenshots or args.bin_dir.parent / "screenshots"
    screenshots.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="orvan-soak-") as folder:
        world = World(args.bin_dir.resolve(), Path(folder))
        try:
            report = soak(world, args.minutes, screenshots)
        except Exception:
            for log in sorted(Path(folder).glob("*.log")):
                print(f"--- {log.name}\n{log.read_text(errors='replace')[-3000:]}")
            raise
        finally:
            world.close()
    print_report(report)
    if args.json:
        args.json.write_text(json.dumps(report, indent=2))


if __name__ == "__main__":
    main()
