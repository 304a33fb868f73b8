"""The real orvan on a desktop, end to end.

Run inside a private session (app/tests/run-in-session): its own home and XDG folders, a
session bus with an unlocked Secret Service, GSettings in a keyfile. Needs root for the
network namespace of the far side; exits 77 (skipped) without it.

    desktop_test.py BIN_DIR SCREENSHOT_DIR [PART_OF_A_SCENARIO_TITLE]

Scenarios:
- the user's day on X11: start, splash, home page, connect with a click on the connect
  control, a browser page loaded through the system proxy and the trojan server, closing
  the window hides it and the tray brings it back, a second start shows the running
  client, stop and start from the tray menu, quit from the tray while connected;
- a start after a run that died while connected clears the stale system proxy, and
  SIGTERM while connected quits cleanly without leaving the proxy set;
- an area picked on the area list by clicks, seen on the home page and checked in the
  tray's submenu, a connection through it; the language switched on the account page;
- the client killed while connected and started again; every backend host down and the
  stand-in's address typed on the account page; the installed layout;
- start-up reaches the home page on X11, Wayland and offscreen;
- the keyboard alone (xdotool key): the area list opened, an area picked, connect,
  disconnect, quit;
- a screen reader's view over AT-SPI: each control found by role and name in Chinese and
  in English, no icon-font glyph read out, acceleration switched on and off through the
  connect control's accessible action alone;
- a start at login (--background) in the tray without a window, shown from the tray.
"""

import json
import os
import secrets
import shutil
import signal
import socket
import sys
import tempfile
import time
import traceback
from pathlib import Path

from session import (Backend, Browser, Failure, FarSide, GnomeProxySettings, Processes,
                     XDisplay, checked_menu_rows, colour_runs, count_near, find_disc,
                     make_certificates, run, wait_for, wait_for_port)

SKIPPED = 77
SITE = "site.orvan.test"
BRIGHT = (59, 58, 79)      # the connect disc while not connected
CONNECTED = (70, 70, 96)   # the connect disc while connected
AREAS = [{"code": "jp", "name": "日本"}, {"code": "us", "name": "美国"}]
WHITE = (255, 255, 255)
SHEET = (66, 66, 66)       # the language sheet's groups
LANGUAGE_ICON = (156, 39, 176)  # the language row's icon square on the account page
MANUAL_ICON = (33, 150, 243)    # the manual-address row's icon square
US_RED = (178, 34, 52)     # the United States flag, as the area picture shows it
US_BLUE = (60, 59, 110)


class World:
    """Far side with site, trojan and shadowsocks servers; the backend stand-in; the
    environment the client and the browser share."""

    def __init__(self, bin_dir: Path, scratch: Path):
        self.bin_dir = bin_dir
        self.scratch = scratch
        self.processes = Processes(scratch)
        self.far = FarSide([SITE])
        self.token = secrets.token_hex(8)
        site = scratch / "site"
        site.mkdir()
        (site / "index.html").write_text(
            f"<html><body><p id='token'>reached {self.token}</p></body></html>")
        peers = scratch / "peers"
        peers.mkdir()
        make_certificates(peers)
        trojan_secret = secrets.token_hex(12)
        ss_secret = secrets.token_hex(12)
        (peers / "trojan.json").write_text(json.dumps({
            "run_type": "server", "local_addr": self.far.address, "local_port": 443,
            "remote_addr": "127.0.0.1", "remote_port": 80, "password": [trojan_secret],
            "log_level": 1, "ssl": {"cert": str(peers / "server.pem"),
                                    "key": str(peers / "server.key")}}))
        start = self.processes.start
        start("site", self.far.command(["/usr/bin/python3", "-m", "http.server", "80", "--bind",
                                        self.far.address, "--directory", str(site)]))
        start("trojan", self.far.command(["trojan", "-c", str(peers / "trojan.json")]))
        start("shadowsocks", self.far.command(["ss-server", "-s", self.far.address, "-p", "8388",
                                               "-k", ss_secret, "-m", "chacha20-ietf-poly1305"]))
        for port in (80, 443, 8388):
            wait_for_port(self.far.address, port)
        service = {"host": self.far.address, "port": 443, "secret": trojan_secret,
                   "sni": "localhost", "gpt_host": self.far.address, "gpt_port": 8388,
                   "gpt_password": ss_secret}
        self.backend = Backend(self.processes, bin_dir / "orvan-demo-backend",
                               scratch / "backend", {"areas": AREAS, "services": {"*": service}})
        # The engine checks the trojan server's certificate against the system's trusted
        # ones, which for this run include the test's CA.
        trusted = scratch / "trusted.pem"
        trusted.write_text(Path("/etc/ssl/certs/ca-certificates.crt").read_text()
                           + (peers / "ca.pem").read_text())
        env = {key: value for key, value in os.environ.items()
               if not key.lower().endswith("_proxy")}
        env.update(XDG_CURRENT_DESKTOP="GNOME", LANG="zh_CN.UTF-8", LC_ALL="", LANGUAGE="",
                   SSL_CERT_FILE=str(trusted), ORVAN_BACKEND_URL=self.backend.url,
                   ORVAN_EXTRA_CA_FILE=str(self.backend.ca))
        env.pop("ORVAN_SYSTEM_PROXY", None)
        self.env = env
        self.proxy = GnomeProxySettings(env)
        self.browser = Browser(env, scratch / "chromium")

    def start_client(self, name, env):
        return self.processes.start(name, [str(self.bin_dir / "orvan")], env=env)

    def wait_for_home_page(self, client, name):
        """The home page asks for the account information once it is shown."""
        def reached():
            if client.poll() is not None:
                raise Failure(f"orvan ended with {client.returncode}: "
                              + self.processes.log(name))
            return "/app/sec/fetch_info" in self.backend.paths()
        wait_for("the home page to fetch the account information", reached, timeout=60)

    def page_loads(self):
        return self.token in self.browser.fetch(f"http://{SITE}/")

    def page_loads_through_trojan(self):
        """The page loads, and the trojan server carried a new connection to the site for
        it: the far side is reachable directly too, so a direct path must not pass."""
        carried = self.processes.log("trojan").count(SITE)
        if not self.page_loads():
            return False
        deadline = time.monotonic() + 5  # the server's log may trail the page by a little
        while self.processes.log("trojan").count(SITE) <= carried:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.2)
        return True

    def close(self):
        self.processes.stop_all()
        self.far.close()


class Desktop:
    """The client on the X display, seen and driven as a user would."""

    def __init__(self, world: World, display: XDisplay, screenshots: Path):
        self.world = world
        self.display = display
        self.screenshots = screenshots

    def main_window(self):
        windows = [window for window, (_, _, width, height) in self.display.windows_of("orvan")
                   if height > 300]
        return windows[0] if windows else None

    def tray_icon(self):
        icons = [window for window, (_, _, width, height) in self.display.windows_of("orvan")
                 if width <= 64 and height <= 64]
        return icons[0] if icons else None

    def capture(self, name):
        window = wait_for("the main window", self.main_window)
        return self.display.capture(window, self.screenshots / f"e2e-{name}.png")

    def disc(self, colour, name):
        def seen():
            return find_disc(self.capture(name), colour)
        return wait_for(f"the connect control in {colour}", seen, timeout=30, interval=0.5)

    def click_connect(self):
        x, y = self.disc(BRIGHT, "home-disconnected")
        self.display.click(self.main_window(), x, y)

    def menus(self):
        """The open menus of the client: its windows other than the main window and the
        tray icon."""
        main = self.main_window()
        return [(window, geometry) for window, geometry in self.display.windows_of("orvan")
                if window != main and geometry[3] > 40]

    def click_disconnect(self):
        x, y = self.disc(CONNECTED, "home-connected")
        self.display.click(self.main_window(), x, y)

    def pick_area(self, index):
        """From the home page while no area is chosen: the area row (the white location pin
        at its left end, in the upper half) opens the area list, where the index-th area is
        picked by a click. Returns the height of the area row on the home page."""
        window = wait_for("the main window", self.main_window)
        _, _, width, height = self.display.geometry(window)
        pin_column = 24 + 12 + 22

        def pin():
            runs = [run for run in colour_runs(self.capture("home-area-row"), pin_column, WHITE,
                                               tolerance=40, shortest=12)
                    if run[0] < height // 2]
            return runs[0] if runs else None
        top, bottom = wait_for("the area row on the home page", pin, timeout=20)
        self.display.click(window, width // 2, (top + bottom) // 2)

        def area_rows():
            runs = colour_runs(self.capture("area-list"), int(width * 0.6), BRIGHT, shortest=30)
            return runs if len(runs) == len(AREAS) else None
        rows = wait_for("the area list's rows", area_rows, timeout=10, interval=0.4)
        self.display.click(window, int(width * 0.6), (rows[index][0] + rows[index][1]) // 2)
        return (top + bottom) // 2

    def account_tab(self):
        window = wait_for("the main window", self.main_window)
        _, _, width, height = self.display.geometry(window)
        self.display.click(window, width * 3 // 4, height - 20)

    def home_tab(self):
        window = wait_for("the main window", self.main_window)
        _, _, width, height = self.display.geometry(window)
        self.display.click(window, width // 4, height - 20)

    def choose_language(self, choice, title):
        """On the account page: the language row opens the sheet, whose choice-th entry
        (0 the system's, 1 Chinese, 2 English) is clicked; waits for the window's title."""
        window = wait_for("the main window", self.main_window)
        _, _, width, height = self.display.geometry(window)

        def language_row():
            # Down the icon squares' left edge, clear of the glyphs inside them.
            runs = colour_runs(self.capture("account-page"), 16 + 16 + 4, LANGUAGE_ICON,
                               tolerance=10, shortest=16)
            return runs[0] if runs else None
        top, bottom = wait_for("the language row on the account page", language_row, timeout=10)
        self.display.click(window, width // 2, (top + bottom) // 2)

        def sheet_choices():
            runs = colour_runs(self.capture("language-sheet"), 20, SHEET, tolerance=4, shortest=30)
            return runs if len(runs) == 4 else None
        def titled():
            return self.display.xdotool("getwindowname", window).strip() == title

        # A click that lands while the sheet is still sliding in on a loaded machine picks
        # nothing; the sheet then stays open, and the choice is clicked once more.
        for attempt in range(2):
            choices = wait_for("the language sheet's choices", sheet_choices, timeout=10,
                               interval=0.4)
            self.display.click(window, width // 2, (choices[choice][0] + choices[choice][1]) // 2)
            try:
                wait_for(f"the window to be titled {title!r}", titled, timeout=10)
                return
            except Failure:
                if attempt == 1 or sheet_choices() is None:
                    raise

    def tray_menu(self, *keys):
        """Opens the tray menu with a right click and walks it with the keyboard, as the
        items' positions depend on the desktop's menu style."""
        icon = wait_for("the tray icon", self.tray_icon)
        self.display.click(icon, 8, 8, button=3)
        wait_for("the tray menu", lambda: any(
            height > 40 and width < 600 and window != self.main_window()
            for window, (_, _, width, height) in self.display.windows_of("orvan")), timeout=10)
        time.sleep(0.3)
        self.display.keys(*keys)


def expect(condition, message):
    if not condition:
        raise Failure(message)


def a_day_on_x11(world: World, screenshots: Path):
    display = XDisplay(world.processes, world.env)
    env = dict(display.env, QT_QPA_PLATFORM="xcb")
    desktop = Desktop(world, display, screenshots)
    client = world.start_client("orvan-x11", env)
    wait_for("the main window", desktop.main_window, timeout=60)
    world.wait_for_home_page(client, "orvan-x11")
    expect(not world.proxy.points_at_engine(),
           "the system proxy points at the engine before any connect")
    expect(not world.page_loads(),
           f"{SITE} loaded without the proxy: the far side's names leak into this namespace")

    # Connect with a click on the connect control.
    desktop.click_connect()
    wait_for("the system proxy to point at the engine", world.proxy.points_at_engine)
    expect("/app/sec/fetch_service" in world.backend.paths(),
           "connected without asking the backend for a server")
    desktop.disc(CONNECTED, "home-connected")
    expect(world.page_loads_through_trojan(),
           f"the browser could not load {SITE} through the system proxy and the trojan server")

    # The close button hides the window; the connection and the tray stay.
    window = desktop.main_window()
    display.request_close(window)
    wait_for("the window to hide", lambda: desktop.main_window() is None, timeout=10)
    expect(client.poll() is None, "closing the window ended the client")
    expect(world.proxy.points_at_engine(), "closing the window removed the system proxy")
    display.click(wait_for("the tray icon", desktop.tray_icon), 8, 8, button=1)
    wait_for("the tray's left click to show the window", desktop.main_window, timeout=10)

    # A second start shows the running client's window and ends.
    display.request_close(desktop.main_window())
    wait_for("the window to hide", lambda: desktop.main_window() is None, timeout=10)
    second = run([str(world.bin_dir / "orvan")], env=env, timeout=30, check=False)
    expect(second.returncode == 0, f"a second start ended with {second.returncode}")
    wait_for("the second start to show the window", desktop.main_window, timeout=10)
    expect(client.poll() is None, "the second start disturbed the running client")

    # Stop from the tray: "显示窗口", then "停止加速" (separators are skipped).
    desktop.tray_menu("Down", "Down", "Return")
    wait_for("the tray's stop entry to remove the system proxy",
             lambda: not world.proxy.points_at_engine())
    desktop.disc(BRIGHT, "home-after-tray-stop")
    expect(not world.page_loads(), f"{SITE} still loads after the proxy was removed")

    # Start from the tray ("开启加速"), then quit from it while connected.
    desktop.tray_menu("Down", "Down", "Return")
    wait_for("the tray's start entry to set the system proxy", world.proxy.points_at_engine)
    desktop.disc(CONNECTED, "home-after-tray-start")
    desktop.tray_menu("Up", "Return")
    wait_for("the tray's exit entry to end the client", lambda: client.poll() is not None,
             timeout=20)
    expect(client.returncode == 0, f"the client ended with {client.returncode} after exit")
    expect(not world.proxy.points_at_engine(), "quitting while connected left the system proxy")


def choosing_an_area_and_the_language(world: World, screenshots: Path):
    """The area list opened from the home page, an area picked by a click, a connection
    through it; then the language switched on the account page."""
    display = XDisplay(world.processes, world.env)
    env = dict(display.env, QT_QPA_PLATFORM="xcb")
    desktop = Desktop(world, display, screenshots)
    client = world.start_client("orvan-areas", env)
    window = wait_for("the main window", desktop.main_window, timeout=60)
    world.wait_for_home_page(client, "orvan-areas")

    # The list: one row per area, in the backend's order; the second is picked.
    row_y = desktop.pick_area(1)

    # Back home, the row shows the chosen area's flag.
    def flag_shown():
        shot = desktop.capture("home-area-chosen")
        box = (24, row_y - 32, 24 + 12 + 44 + 12, row_y + 32)
        return count_near(shot, box, US_RED) > 40 and count_near(shot, box, US_BLUE) > 40
    wait_for("the United States flag on the home page's area row", flag_shown, timeout=10,
             interval=0.4)

    # The tray's area submenu has the pick checked: "显示窗口", "开启加速", "选择线路", and
    # into its submenu.
    desktop.tray_menu("Down", "Down", "Down", "Right")
    time.sleep(0.5)
    menus = desktop.menus()
    expect(len(menus) == 2, f"expected the tray menu and its area submenu, saw {len(menus)} menus")
    main_menu, submenu = sorted(menus, key=lambda menu: menu[1][3], reverse=True)
    display.capture(main_menu[0], screenshots / "e2e-tray-menu-zh.png")
    display.capture(submenu[0], screenshots / "e2e-tray-areas.png")
    checked = checked_menu_rows(screenshots / "e2e-tray-areas.png", len(AREAS))
    expect(checked == [1], f"the tray's area submenu has {checked} checked, not 美国 alone")
    display.keys("Escape", "Escape")

    # Connect: the backend is asked for a server in the chosen area, and the site loads
    # through it.
    desktop.click_connect()
    wait_for("the system proxy to point at the engine", world.proxy.points_at_engine)
    areas_asked = [body.get("area") for body in world.backend.bodies("/app/sec/fetch_service")]
    expect(areas_asked == ["美国"], f"the backend was asked for {areas_asked}, not 美国")
    desktop.disc(CONNECTED, "home-connected-us")
    wait_for("the flag on the area row while connected", flag_shown, timeout=10, interval=0.4)
    expect(world.page_loads_through_trojan(),
           f"the browser could not load {SITE} through the chosen area's trojan server")

    # The account page: the language row opens the sheet; English relabels the window and
    # the tray.
    expect(display.xdotool("getwindowname", window).strip() == "Orvan加速器",
           "the window is not titled in Chinese before the switch")
    desktop.account_tab()
    desktop.choose_language(2, "Orvan")
    desktop.capture("account-page-english")
    desktop.tray_menu()
    time.sleep(0.5)
    menus = desktop.menus()
    expect(len(menus) == 1, f"expected the tray menu alone, saw {len(menus)} menus")
    display.capture(menus[0][0], screenshots / "e2e-tray-menu-en.png")
    display.keys("Escape")
    from PIL import Image, ImageChops
    with Image.open(screenshots / "e2e-tray-menu-zh.png") as chinese, \
            Image.open(screenshots / "e2e-tray-menu-en.png") as english:
        same = (chinese.size == english.size
                and ImageChops.difference(chinese.convert("RGB"), english.convert("RGB")).getbbox() is None)
    expect(not same, "the tray menu's texts did not change with the language")


USERS_OWN_PROXY = [
    ("org.gnome.system.proxy.http", "host", "'proxy.corp.example'"),
    ("org.gnome.system.proxy.http", "port", "3128"),
    ("org.gnome.system.proxy.https", "host", "'proxy.corp.example'"),
    ("org.gnome.system.proxy.https", "port", "3128"),
    ("org.gnome.system.proxy", "ignore-hosts", "['localhost', '*.corp.example']"),
    ("org.gnome.system.proxy", "mode", "'manual'"),
]


def crash_while_connected(world: World, screenshots: Path):
    """The user has a proxy of their own. The client killed while connected: its guard puts
    the user's proxy back at once. The client and its guard killed together, as when a
    session dies: the next start puts it back. Connecting again always works."""
    display = XDisplay(world.processes, world.env)
    env = dict(display.env, QT_QPA_PLATFORM="xcb")
    desktop = Desktop(world, display, screenshots)
    proxy = world.proxy
    for schema, key, value in USERS_OWN_PROXY:
        proxy.set(schema, key, value)
    def users_own():
        return [proxy.get(schema, key) for schema, key, _ in USERS_OWN_PROXY]
    own = users_own()

    client = world.start_client("orvan-crashing", env)
    world.wait_for_home_page(client, "orvan-crashing")
    expect(users_own() == own, "starting the client changed the user's own proxy")
    desktop.click_connect()
    wait_for("the system proxy to point at the engine", proxy.points_at_engine)
    desktop.disc(CONNECTED, "home-before-crash")
    expect(world.page_loads_through_trojan(),
           f"{SITE} did not load through the proxy before the crash")
    client.send_signal(signal.SIGKILL)
    wait_for("the killed client to end", lambda: client.poll() is not None, timeout=10)
    # Two seconds is the promise; the guard's own test holds it to that without the load
    # of a whole desktop around it.
    wait_for("the guard to put the user's own proxy back", lambda: users_own() == own,
             timeout=5)
    expect(not world.page_loads(), f"{SITE} loaded through a dead proxy")

    world.backend.clear_requests()
    again = world.start_client("orvan-after-crash", env)
    world.wait_for_home_page(again, "orvan-after-crash")
    expect(users_own() == own, "the next start changed the user's own proxy")
    desktop.click_connect()
    wait_for("the system proxy to point at the engine again", proxy.points_at_engine)
    desktop.disc(CONNECTED, "home-after-crash-connected")
    expect(world.page_loads_through_trojan(), f"{SITE} did not load after connecting again")

    # The whole session ends at once: the guard goes with the client.
    run(["pkill", "-KILL", "-f", f"orvan-proxy-guard {world.env['XDG_DATA_HOME']}/"],
        env=world.env, check=False)
    again.send_signal(signal.SIGKILL)
    wait_for("the killed client to end", lambda: again.poll() is not None, timeout=10)
    expect(proxy.points_at_engine(), "the system proxy did not stay behind without the guard")
    world.backend.clear_requests()
    third = world.start_client("orvan-after-session", env)
    world.wait_for_home_page(third, "orvan-after-session")
    expect(users_own() == own, "the start after a dead session did not restore the user's proxy")
    third.send_signal(signal.SIGTERM)
    wait_for("the client to end", lambda: third.poll() is not None, timeout=20)
    expect(users_own() == own, "quitting changed the user's own proxy")
    for schema, _, _ in USERS_OWN_PROXY:
        run(["gsettings", "reset-recursively", schema], env=world.env)


def failover_from_the_window(world: World, screenshots: Path):
    """Every backend host down: the account page offers the manual address, and the
    stand-in's address typed there brings the client back."""
    display = XDisplay(world.processes, world.env)
    dead = socket.socket()
    dead.bind(("127.0.0.1", 0))
    dead_url = f"https://127.0.0.1:{dead.getsockname()[1]}"
    dead.close()
    env = dict(display.env, QT_QPA_PLATFORM="xcb", ORVAN_BACKEND_URL=dead_url)
    desktop = Desktop(world, display, screenshots)
    client = world.start_client("orvan-failover", env)
    window = wait_for("the main window", desktop.main_window, timeout=60)
    _, _, width, height = display.geometry(window)
    time.sleep(2)  # past the splash
    display.click(window, width * 3 // 4, height - 20)

    def manual_row(name="account-unreachable"):
        runs = colour_runs(desktop.capture(name), 16 + 16 + 4, MANUAL_ICON, tolerance=10,
                           shortest=16)
        return runs[0] if runs else None
    top, bottom = wait_for("the manual-address row on the account page", manual_row, timeout=30,
                           interval=0.5)
    expect(not world.backend.paths(), "the stand-in was reached before its address was given")
    display.click(window, width // 2, (top + bottom) // 2)
    time.sleep(0.5)
    display.xdotool("type", "--delay", "20", world.backend.url.split("://", 1)[1])
    desktop.capture("manual-address-dialog")
    # The field has the focus; OK is the next control, and keeps the focus once pressed.
    display.keys("Tab", "space")

    def dialog_open():
        return bool(colour_runs(desktop.capture("manual-address-after-ok"), width // 2, SHEET,
                                tolerance=4, shortest=30))

    # A device not registered yet is registered on the way (the first answer asks for
    # it, and the dialog stays); OK again until the account information is accepted.
    def recovered():
        if not dialog_open() and manual_row("account-recovering") is None:
            return True
        display.keys("space")
        return False
    wait_for("the dialog to close and the account page to recover", recovered, timeout=30,
             interval=1)
    expect("/app/init" in world.backend.paths(), "the device was never registered")
    desktop.capture("account-recovered")
    client.send_signal(signal.SIGTERM)
    wait_for("the client to end", lambda: client.poll() is not None, timeout=20)


def forget_that_a_leftover_was_cleared(world: World):
    """Makes the client's preferences those of a user who has not yet started Orvan with
    records kept: earlier scenarios' starts have already cleared what a client without
    records might have left, after which a proxy at 127.0.0.1:7890 is the user's own."""
    config = Path(world.env.get("XDG_CONFIG_HOME") or Path(world.env["HOME"]) / ".config")
    preferences = config / "Orvan" / "orvan.conf"
    if preferences.exists():
        kept = [line for line in preferences.read_text().splitlines()
                if not line.startswith("proxyLeftoverCleared=")]
        preferences.write_text("\n".join(kept) + "\n")


def stale_proxy_and_sigterm(world: World, screenshots: Path):
    """A client that kept no record of the user's settings left the proxy set; the first
    start clears it, and SIGTERM while connected quits the way the tray's exit does."""
    forget_that_a_leftover_was_cleared(world)
    for kind in ("http", "https"):
        world.proxy.set(f"org.gnome.system.proxy.{kind}", "host", "'127.0.0.1'")
        world.proxy.set(f"org.gnome.system.proxy.{kind}", "port", "7890")
    world.proxy.set("org.gnome.system.proxy", "mode", "'manual'")
    display = XDisplay(world.processes, world.env)
    desktop = Desktop(world, display, screenshots)
    client = world.start_client("orvan-sigterm", dict(display.env, QT_QPA_PLATFORM="xcb"))
    world.wait_for_home_page(client, "orvan-sigterm")
    expect(world.proxy.mode() == "'none'", "start-up left a stale system proxy in place")
    desktop.click_connect()
    wait_for("the system proxy to point at the engine", world.proxy.points_at_engine)
    client.send_signal(signal.SIGTERM)
    wait_for("SIGTERM to end the client", lambda: client.poll() is not None, timeout=20)
    expect(client.returncode == 0, f"the client ended with {client.returncode} on SIGTERM")
    expect(world.proxy.mode() == "'none'", "SIGTERM while connected left the system proxy set")


def start_up_stops_and_says_why(world: World, case: str, screenshots: Path):
    """A start-up that fails shows why in a dialog and ends when the dialog is closed,
    instead of leaving an invisible process behind. The program is installed in a folder
    of its own, without the engine library or with a stand-in whose controller never
    answers."""
    installed = world.scratch / f"installed-{case}"
    installed.mkdir()
    for name in ("orvan", "libApp.so"):
        shutil.copy2(world.bin_dir / name, installed / name)
    (installed / "assets").symlink_to(world.bin_dir / "assets")
    expected = "orvan: "
    if case == "controller unreachable":
        shutil.copy2(world.bin_dir / "fake" / "libfake_engine.so", installed / "libproxyengine.so")
        expected = "orvan: 无法连接到内核，请尝试重启应用"
    display = XDisplay(world.processes, world.env)
    name = "orvan-" + case.replace(" ", "-")
    client = world.processes.start(name, [str(installed / "orvan")],
                                   env=dict(display.env, QT_QPA_PLATFORM="xcb"))
    wait_for(f"the reason on stderr ({expected!r})",
             lambda: expected in world.processes.log(name), timeout=30)

    def dialog():
        found = [window for window, (_, _, width, height) in display.windows_of("orvan")
                 if 64 < width and height < 400]
        return found[0] if found else None
    shown = wait_for("the dialog that says why", dialog, timeout=20)
    time.sleep(0.5)
    display.capture(shown, screenshots / f"e2e-start-failed-{case.replace(' ', '-')}.png")
    display.request_close(shown)
    wait_for("the client to end once the dialog is closed", lambda: client.poll() is not None,
             timeout=20)
    expect(client.returncode == 1, f"a failed start ended with {client.returncode}")
    expect(not world.backend.paths(), "a failed start still reached the backend")


def the_keyboard_alone(world: World, screenshots: Path):
    """Start, the area list, the second area, connect, disconnect and quit, with keys
    alone: Tab, Return, space, Escape and Ctrl+Q, typed with xdotool into the window."""
    display = XDisplay(world.processes, world.env)
    env = dict(display.env, QT_QPA_PLATFORM="xcb")
    desktop = Desktop(world, display, screenshots)
    client = world.start_client("orvan-keys", env)
    window = wait_for("the main window", desktop.main_window, timeout=60)
    world.wait_for_home_page(client, "orvan-keys")
    display.xdotool("windowfocus", "--sync", window)
    time.sleep(1)  # the client takes the focus in once it has heard it is the active window
    _, _, width, _ = display.geometry(window)

    def area_rows():
        runs = colour_runs(desktop.capture("keys-area-list"), int(width * 0.6), BRIGHT, shortest=30)
        return runs if len(runs) == len(AREAS) else None

    # The connect control has the focus at start; the area row comes before it, and
    # Return opens the list; Escape comes back.
    display.keys("shift+Tab", "Return")
    wait_for("the area list", area_rows, timeout=10, interval=0.4)
    display.keys("Escape")
    wait_for("the home page again", lambda: area_rows() is None, timeout=10, interval=0.4)
    # Again, and from the back arrow past the global switch and the first area to the second.
    display.keys("Return")
    wait_for("the area list", area_rows, timeout=10, interval=0.4)
    display.keys("Tab", "Tab", "Tab", "Return")

    def flag_shown():
        shot = desktop.capture("keys-area-chosen")
        return count_near(shot, (0, 0, width, 300), US_RED) > 40
    wait_for("the second area on the home page", flag_shown, timeout=10, interval=0.4)

    # The connect control comes after the area row: space connects, Return disconnects.
    display.keys("Tab", "space")
    wait_for("the system proxy to point at the engine", world.proxy.points_at_engine)
    desktop.disc(CONNECTED, "keys-connected")
    expect(world.page_loads_through_trojan(),
           f"the browser could not load {SITE} after connecting from the keyboard")
    display.keys("Return")
    wait_for("the system proxy to be removed", lambda: not world.proxy.points_at_engine())
    desktop.disc(BRIGHT, "keys-disconnected")
    display.keys("ctrl+q")
    wait_for("Ctrl+Q to end the client", lambda: client.poll() is not None, timeout=20)
    expect(client.returncode == 0, f"the client ended with {client.returncode} after Ctrl+Q")


def a_screen_reader(world: World, screenshots: Path):
    """The real window's tree over AT-SPI: the controls by role and name in both languages,
    no glyph read out, and acceleration on and off through the accessible action alone."""
    from screen_reader import BUTTONS, ScreenReader, private_use
    display = XDisplay(world.processes, world.env)
    env = dict(display.env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    desktop = Desktop(world, display, screenshots)
    client = world.start_client("orvan-reader", env)
    wait_for("the main window", desktop.main_window, timeout=60)
    world.wait_for_home_page(client, "orvan-reader")
    reader = ScreenReader(client.pid)

    for language, names in (("zh", {"home": "加速", "mine": "我的", "start": "开启加速",
                                     "stop": "停止加速", "language": "语言设置",
                                     "english": "English", "startup": "开机启动",
                                     "at start": "启动时自动连接"}),
                            ("en", {"home": "Home", "mine": "Mine", "start": "Start service",
                                    "stop": "Stop service", "startup": "Startup",
                                    "at start": "Connect at start"})):
        home_tab = reader.wait_find("page tab", names["home"])
        mine_tab = reader.wait_find("page tab", names["mine"])
        expect(reader.selected(home_tab) and not reader.selected(mine_tab),
               f"{language}: the home tab is not the selected one")
        control = reader.wait_find(BUTTONS, names["start"])
        expect(not reader.checked(control), f"{language}: the connect control reads as on")
        glyphs = [text for text in reader.texts() if private_use(text)]
        expect(not glyphs, f"{language}: icon-font glyphs read out: {glyphs!r}")

        # On and off through the accessible action alone.
        reader.act(control)
        wait_for("the system proxy to point at the engine", world.proxy.points_at_engine)
        control = reader.wait_find(BUTTONS, names["stop"])
        wait_for("the control to read as on", lambda: reader.checked(control), timeout=10)
        reader.act(control)
        wait_for("the system proxy to be removed", lambda: not world.proxy.points_at_engine())
        reader.wait_find(BUTTONS, names["start"])

        # The account page: its switches are check boxes named by their rows.
        reader.act(mine_tab)
        reader.wait_find("check box", names["startup"])
        reader.wait_find("check box", names["at start"])
        if language == "zh":
            # English, chosen in the language sheet through the reader too.
            reader.act(reader.wait_find(BUTTONS, names["language"]))
            reader.act(reader.wait_find(BUTTONS, names["english"]))
            wait_for("the window to be titled in English", lambda: display.xdotool(
                "getwindowname", desktop.main_window()).strip() == "Orvan", timeout=10)
        reader.act(reader.wait_find("page tab", "Home" if language == "zh" else names["home"]))
    client.send_signal(signal.SIGTERM)
    wait_for("the client to end", lambda: client.poll() is not None, timeout=20)


def a_start_at_login(world: World, screenshots: Path):
    """Started as the launch-at-login entry starts it: the tray icon and no window, until
    the tray shows it; the home page has its data meanwhile."""
    display = XDisplay(world.processes, world.env)
    env = dict(display.env, QT_QPA_PLATFORM="xcb")
    desktop = Desktop(world, display, screenshots)
    client = world.processes.start("orvan-login", [str(world.bin_dir / "orvan"), "--background"],
                                   env=env)
    wait_for("the tray icon", desktop.tray_icon, timeout=60)
    world.wait_for_home_page(client, "orvan-login")
    time.sleep(1)
    expect(desktop.main_window() is None, "a start at login showed the window")
    display.click(desktop.tray_icon(), 8, 8, button=1)
    wait_for("the tray's left click to show the window", desktop.main_window, timeout=10)
    desktop.disc(BRIGHT, "login-shown")
    client.send_signal(signal.SIGTERM)
    wait_for("the client to end", lambda: client.poll() is not None, timeout=20)


def installed_layout(world: World):
    """The client installed with cmake --install (bin/, lib/orvan/, share/orvan/) finds its
    libraries and assets there and reaches the home page."""
    prefix = world.scratch / "installed"
    run(["cmake", "--install", str(world.bin_dir.parent), "--prefix", str(prefix)], timeout=120)
    expect((prefix / "lib/orvan/libproxyengine.so").exists(), "the engine was not installed")
    expect(not (prefix / "bin/libApp.so").exists(), "libApp was installed beside the program")
    world.backend.clear_requests()
    client = world.processes.start("orvan-installed", [str(prefix / "bin/orvan")],
                                   env=dict(world.env, QT_QPA_PLATFORM="offscreen"))
    world.wait_for_home_page(client, "orvan-installed")
    client.send_signal(signal.SIGTERM)
    wait_for("the installed client to end", lambda: client.poll() is not None, timeout=20)
    expect(client.returncode == 0, f"the installed client ended with {client.returncode}")


def start_up_on(world: World, platform: str):
    """Start-up runs to the home page on the given Qt platform; SIGTERM ends it."""
    env = dict(world.env, QT_QPA_PLATFORM=platform)
    if platform == "xcb":
        env = dict(XDisplay(world.processes, world.env).env, QT_QPA_PLATFORM="xcb")
    elif platform == "wayland":
        runtime = Path(env["XDG_RUNTIME_DIR"])
        socket = f"wayland-orvan-{os.getpid()}"
        world.processes.start("weston", ["weston", "--backend=headless-backend.so",
                                         f"--socket={socket}", "--idle-time=0"], env=env)
        wait_for("weston's socket", lambda: (runtime / socket).exists(), timeout=20)
        env = dict(env, WAYLAND_DISPLAY=socket)
        env.pop("DISPLAY", None)
    world.backend.clear_requests()
    name = f"orvan-start-{platform}"
    client = world.start_client(name, env)
    world.wait_for_home_page(client, name)
    client.send_signal(signal.SIGTERM)
    wait_for(f"the client on {platform} to end", lambda: client.poll() is not None, timeout=20)
    expect(client.returncode == 0, f"orvan on {platform} ended with {client.returncode}")


def main():
    if os.geteuid() != 0:
        print("skipped: the far side's network namespace needs root")
        return SKIPPED
    bin_dir, screenshots = Path(sys.argv[1]), Path(sys.argv[2])
    screenshots.mkdir(parents=True, exist_ok=True)
    scenarios = [
        ("a day on X11", lambda world: a_day_on_x11(world, screenshots)),
        ("choosing an area and the language",
         lambda world: choosing_an_area_and_the_language(world, screenshots)),
        ("killed while connected, started again",
         lambda world: crash_while_connected(world, screenshots)),
        ("backend failover from the account page",
         lambda world: failover_from_the_window(world, screenshots)),
        ("stale proxy cleared, SIGTERM while connected",
         lambda world: stale_proxy_and_sigterm(world, screenshots)),
        ("the keyboard alone", lambda world: the_keyboard_alone(world, screenshots)),
        ("a screen reader", lambda world: a_screen_reader(world, screenshots)),
        ("a start at login", lambda world: a_start_at_login(world, screenshots)),
        ("installed layout", installed_layout),
        *[(f"start-up on {platform}", lambda world, p=platform: start_up_on(world, p))
          for platform in ("xcb", "wayland", "offscreen")],
        *[(f"start-up stops: {case}", lambda world, c=case: start_up_stops_and_says_why(world, c, screenshots))
          for case in ("engine missing", "controller unreachable")],
    ]
    # Scenarios that need a session bus of their own run only when named (ctest runs each
    # in a session of its own).
    on_their_own = {"a screen reader"}
    only = sys.argv[3] if len(sys.argv) > 3 else ""
    failed = 0
    for title, scenario in scenarios:
        if only not in title or (not only and title in on_their_own):
            continue
        with tempfile.TemporaryDirectory(prefix="orvan-e2e-") as folder:
            world = World(bin_dir, Path(folder))
            began = time.monotonic()
            try:
                scenario(world)
                print(f"PASS  {title} ({time.monotonic() - began:.1f} s)", flush=True)
            except Exception:  # every scenario reports, then the next one runs
                failed += 1
                print(f"FAIL  {title}\n{traceback.format_exc()}", flush=True)
                for log in sorted(Path(folder).glob("*.log")):
                    print(f"--- {log.name}\n{log.read_text(errors='replace')[-3000:]}")
            finally:
                world.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
