"""The tour: the real client on a virtual screen, driven the way a person would drive it.

Every click goes where a screenshot shows the control; every check reads what a user or
their browser would read (the window, the GNOME proxy settings, a page loaded by Chromium,
the engine's own controller). Nothing in the client knows it is being toured.
"""

import os
import secrets
import shutil
import textwrap
import time
from pathlib import Path

from demo_service import (AREAS, BACKEND_PORT, SHADOWSOCKS_PORT, SITE_NAME, SITE_URL,
                          TROJAN_PORT, DemoService)
from desktop_test import BRIGHT, CONNECTED, US_BLUE, US_RED, WHITE, Desktop
from engine_view import (PROXY_PORT, ConnectionWatch, EngineView, holder_of,
                         listening_loopback_ports)
from private_session import PrivateSession
from session import (Browser, Failure, GnomeProxySettings, Processes, XDisplay, colour_runs,
                     count_near, wait_for)

CHOSEN_AREA = 1  # 美国, whose flag is easy to tell on a screenshot
PROXY_KEYS = [("org.gnome.system.proxy", "mode"), ("org.gnome.system.proxy", "ignore-hosts"),
              *[(f"org.gnome.system.proxy.{kind}", key)
                for kind in ("http", "https", "socks") for key in ("host", "port")]]


class Skipped(Exception):
    """A step this system cannot show; the tour goes on without it."""


def say(line=""):
    print(line, flush=True)


def home_relative(path: Path):
    try:
        return "~/" + str(path.relative_to(Path.home()))
    except ValueError:
        return str(path)


class Tour:
    # The steps in order: a title and the method that takes the step and returns the line
    # the user reads.
    STEPS = [("Demo service", "start_service"), ("Private session", "start_session"),
             ("Virtual screen", "start_screen"), ("Start Orvan", "start_client"),
             ("Registration", "registration"), ("Area list", "area_list"),
             ("Before connecting", "before_connecting"), ("Connect", "connect"),
             ("A page through the system proxy", "fetch_page"), ("Route, from the engine", "route"),
             ("Disconnect", "disconnect"), ("Quit from the tray", "quit_from_tray")]

    def __init__(self, processes: Processes, bin_dir: Path, data: Path):
        self.processes = processes
        self.bin_dir = bin_dir
        self.data = data
        self.shots = data / "tour"
        self.facts = {}
        self.service = self.env = self.proxy = self.browser = self.scratch = None
        self.display = self.desktop = self.client = self.engine = None
        self.before = None
        self.seen = []

    def run(self):
        """Takes the steps in order, one line each as it happens, up to the first that
        fails; then the summary. True when every step passed."""
        began = time.monotonic()
        self.shots.mkdir(parents=True, exist_ok=True)
        for old in self.shots.glob("*.png"):
            old.unlink()
        say("Orvan demo tour: the real client on a virtual screen, driven the way you would.")
        passed = skipped = 0
        failed = None
        for number, (title, method) in enumerate(self.STEPS, 1):
            print(f"[{number:>2}/{len(self.STEPS)}] {title}: ", end="", flush=True)
            started = time.monotonic()
            try:
                outcome = getattr(self, method)()
            except Skipped as reason:
                say(f"skipped: {reason}")
                skipped += 1
                continue
            except Exception as fault:  # every fault ends the tour the same way
                reason = str(fault) if isinstance(fault, Failure) else repr(fault)
                say(f"FAILED ({time.monotonic() - started:.1f} s)\n        {reason}")
                failed = title
                self.picture_of_failure()
                break
            say(f"{outcome} ({time.monotonic() - started:.1f} s)")
            passed += 1
        self.summary(passed, skipped, failed, time.monotonic() - began)
        return failed is None

    def picture_of_failure(self):
        if self.display:
            try:
                self.display.capture("root", self.shots / "failed.png")
            except Failure:
                pass  # a picture of a failure helps, but the failure is reported anyway

    def summary(self, passed, skipped, failed, seconds):
        say()
        outcome = "done" if failed is None else f'stopped at "{failed}"'
        left_out = f" ({skipped} skipped)" if skipped else ""
        say(f"Orvan demo tour {outcome}: {passed} of {len(self.STEPS)} steps{left_out} "
            f"in {seconds:.0f} s")
        pictures = sorted(path.stem for path in self.shots.glob("*.png"))
        proxy = self.facts.get("proxy")
        rows = [("Account", self.facts.get("account")),
                ("Area", self.facts.get("area")),
                ("System proxy", proxy and f"{proxy} while connected, as before after"),
                ("Page", self.facts.get("page")),
                ("Route", self.facts.get("route")),
                ("Screenshots", pictures and f"{home_relative(self.shots)}/"),
                *[("", line) for line in textwrap.wrap(", ".join(pictures), 76,
                                                            break_on_hyphens=False)],
                ("Logs", f"{home_relative(self.processes.logs)}/")]
        for label, value in rows:
            if value:
                say(f"  {label:<13}{value}")
        say("  Your own desktop settings were not touched: the tour had a session of its own.")

    def shot(self, name, picture: Path):
        shutil.copyfile(picture, self.shots / f"{name}.png")

    def proxy_settings(self):
        return {f"{schema.rsplit('.', 1)[-1]}.{key}": self.proxy.get(schema, key)
                for schema, key in PROXY_KEYS}

    def window_size(self):
        _, _, width, height = self.display.geometry(self.desktop.main_window())
        return width, height

    # ---- the steps ------------------------------------------------------------------

    def start_service(self):
        self.service = DemoService(self.processes, self.bin_dir, self.data)
        site = f"; site {SITE_NAME}" if self.service.far_side else \
            "; no demo site (no namespaces for this user here)"
        return (f"backend :{BACKEND_PORT}, trojan :{TROJAN_PORT}, shadowsocks "
                f":{SHADOWSOCKS_PORT} on 127.0.0.1{site}")

    def start_session(self):
        session = PrivateSession(self.processes, self.data / "tour-session", os.environ,
                                 fresh=True)
        self.env = dict(session.env, XDG_CURRENT_DESKTOP="GNOME")
        self.scratch = session.folder / "tmp"
        self.proxy = GnomeProxySettings(self.env)
        self.browser = Browser(self.env, self.scratch / "chromium")
        return f"XDG folders, GSettings, bus, keyring in {home_relative(session.folder)}"

    def start_screen(self):
        self.display = XDisplay(self.processes, self.env)
        self.desktop = Desktop(self.service, self.display, self.scratch)
        return f"Xvfb {self.display.name} with trayer as the tray host"

    def start_client(self):
        self.before = self.proxy_settings()
        # The client locks its engine's controller with a secret; the tour hands it the one
        # to use, so it can read the engine's connections as the client does.
        self.controller_secret = secrets.token_hex(32)
        env = dict(self.display.env, QT_QPA_PLATFORM="xcb", **self.service.client_env(),
                   ORVAN_CONTROLLER_SECRET=self.controller_secret)
        self.client = self.processes.start("orvan", [str(self.bin_dir / "orvan")], env=env)

        def home_page():
            if self.client.poll() is not None:
                raise Failure(f"Orvan ended with {self.client.returncode}")
            return "/app/sec/fetch_info" in self.service.backend.paths()
        wait_for("the main window", self.desktop.main_window, timeout=60)
        wait_for("the home page to ask for the account information", home_page, timeout=60)
        wait_for("the tray icon", self.desktop.tray_icon, timeout=20)
        self.desktop.disc(BRIGHT, "home")
        self.display.capture("root", self.shots / "01-home.png")
        return "window and tray icon up, home page shown"

    def registration(self):
        bodies = self.service.backend.bodies("/app/init")
        if not bodies:
            raise Failure("the client never registered the device")
        account = self.service.account_of_device(bodies[-1]["device_uuid"])
        self.facts["account"] = f"{account}, registered by the device itself"
        window = self.desktop.main_window()
        width, height = self.window_size()
        # The bottom bar: home on the left half, the account page on the right half.
        self.display.click(window, width * 3 // 4, height - 20)
        time.sleep(1.0)
        self.shot("02-account", self.desktop.capture("account"))
        self.display.click(window, width // 4, height - 20)
        self.desktop.disc(BRIGHT, "home-again")
        return f"the device registered itself as {account} (see the account page)"

    def area_list(self):
        window = self.desktop.main_window()
        width, height = self.window_size()
        # The area row: the white location pin at the row's left end, in the upper half.
        pin_column = 24 + 12 + 22

        def pin():
            runs = [run for run in colour_runs(self.desktop.capture("home-area-row"), pin_column,
                                               WHITE, tolerance=40, shortest=12)
                    if run[0] < height // 2]
            return runs[0] if runs else None
        top, bottom = wait_for("the area row on the home page", pin, timeout=20)
        row_y = (top + bottom) // 2
        self.display.click(window, width // 2, row_y)

        def area_rows():
            runs = colour_runs(self.desktop.capture("area-list"), int(width * 0.6), BRIGHT,
                               shortest=30)
            return runs if len(runs) == len(AREAS) else None
        rows = wait_for("the area list's rows", area_rows, timeout=15, interval=0.4)
        self.shot("03-area-list", self.scratch / "e2e-area-list.png")
        top, bottom = rows[CHOSEN_AREA]
        self.display.click(window, int(width * 0.6), (top + bottom) // 2)

        def flag_shown():
            picture = self.desktop.capture("area-chosen")
            box = (24, row_y - 32, 24 + 12 + 44 + 12, row_y + 32)
            return count_near(picture, box, US_RED) > 40 and count_near(picture, box, US_BLUE) > 40
        wait_for("the chosen area's flag on the home page", flag_shown, timeout=15, interval=0.4)
        self.shot("04-area-chosen", self.scratch / "e2e-area-chosen.png")
        area = AREAS[CHOSEN_AREA]["name"]
        self.facts["area"] = area
        return f"{len(AREAS)} areas listed; picked {area}, its flag now on the home page"

    def before_connecting(self):
        if not self.service.far_side:
            raise Skipped("no demo site on this system")
        if self.service.token in self.browser.fetch(SITE_URL):
            raise Failure(f"{SITE_NAME} loaded without Orvan: its name resolves on this side too")
        return f"{SITE_NAME} does not open: its name is known only on the far side"

    def connect(self):
        self.service.backend.clear_requests()
        self.desktop.click_connect()
        wait_for("the GNOME proxy settings to point at the engine", self.proxy.points_at_engine)
        self.desktop.disc(CONNECTED, "connected")
        self.shot("05-connected", self.scratch / "e2e-connected.png")
        asked = [body.get("area") for body in self.service.backend.bodies("/app/sec/fetch_service")]
        self.engine = wait_for("the engine's controller",
                               lambda: EngineView.of_client(self.client.pid,
                                                                  self.controller_secret),
                               timeout=20)
        self.facts["proxy"] = "manual, 127.0.0.1:7890 for HTTP and HTTPS"
        return f"a server for {', '.join(asked) or 'no area'}; GNOME proxy {self.facts['proxy']}"

    def fetch_page(self):
        if not self.service.far_side:
            raise Skipped("no demo site on this system")
        with ConnectionWatch(self.engine, SITE_NAME) as watch:
            page = self.browser.fetch(SITE_URL)
            self.browser.screenshot(SITE_URL, self.shots / "06-demo-site.png")
        if self.service.token not in page:
            if PROXY_PORT not in listening_loopback_ports(self.client.pid):
                holder = holder_of(PROXY_PORT)
                raise Failure(f"another program ({holder}) holds 127.0.0.1:{PROXY_PORT}, the port "
                              "of the client's engine and the system proxy" if holder else
                              f"the client's engine does not listen on 127.0.0.1:{PROXY_PORT}")
            raise Failure(f"the browser could not load {SITE_URL} through the system proxy")
        self.seen = list(watch.seen.values())
        self.facts["page"] = f"{SITE_URL}, loaded by Chromium"
        return f"Chromium loaded {SITE_URL} through the GNOME proxy settings"

    def route(self):
        if not self.service.far_side:
            raise Skipped("no demo site on this system")
        if not self.seen:
            raise Failure(f"the engine's connection list never showed {SITE_NAME}")
        connection = self.seen[0]
        chain = connection.get("chain", [])
        last = self.engine.proxy(chain[-1]) if chain else {}
        server = (f" ({last.get('type')} server {last.get('server')}:{last.get('port')})"
                  if last else "")
        if not self.service.trojan_carried_site():
            raise Failure(f"the trojan server's log does not name {SITE_NAME}")
        self.facts["route"] = f"rule {connection.get('rule')} → {' → '.join(chain)}{server}"
        return self.facts["route"]

    def disconnect(self):
        x, y = self.desktop.disc(CONNECTED, "before-disconnect")
        self.display.click(self.desktop.main_window(), x, y)
        wait_for("the GNOME proxy settings to be as before",
                 lambda: self.proxy_settings() == self.before, timeout=20)
        self.desktop.disc(BRIGHT, "disconnected")
        self.shot("07-disconnected", self.scratch / "e2e-disconnected.png")
        return f"GNOME proxy settings as before (mode {self.before['proxy.mode']})"

    def quit_from_tray(self):
        self.desktop.tray_menu()
        time.sleep(0.5)
        menus = self.desktop.menus()
        if menus:
            self.display.capture(menus[0][0], self.shots / "08-tray-menu.png")
        # Exit is the menu's last entry.
        self.display.keys("Up", "Return")
        wait_for("Orvan to end", lambda: self.client.poll() is not None, timeout=20)
        if self.client.returncode != 0:
            raise Failure(f"Orvan ended with {self.client.returncode}")
        if self.proxy_settings() != self.before:
            raise Failure("quitting changed the GNOME proxy settings")
        return "Orvan ended cleanly; the proxy settings as they were"
