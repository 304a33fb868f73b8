"""With a display: the client's own window and tray icon, and a short guide on the console.
The demo waits until the client quits (from its tray menu, or Ctrl+C here)."""

import os
import time
from pathlib import Path

from demo_service import (ACCOUNT, BACKEND_PORT, SHADOWSOCKS_PORT, SITE_URL, TROJAN_PORT,
                          DemoService)
from private_session import PrivateSession
from session import Processes
from tour import home_relative, say


def show_window(processes: Processes, bin_dir: Path, data: Path, my_session: bool):
    service = DemoService(processes, bin_dir, data)
    if my_session:
        env = dict(os.environ)
        session = ["yours: Orvan sets your desktop's proxy while connected and puts it back"]
    else:
        # The client stays on the user's display, so the user's runtime folder (which holds
        # a Wayland socket) stays too.
        private = PrivateSession(processes, data / "session", os.environ, runtime=False)
        env = private.env
        session = [f"the demo's own, in {home_relative(private.folder)}: your settings, keyring",
                   "and proxy stay as they are (--my-session runs Orvan in yours)"]
    client = processes.start("orvan", [str(bin_dir / "orvan")],
                             env=dict(env, **service.client_env()))
    try_it = f"connect, then: curl -x http://127.0.0.1:7890 {SITE_URL}" if service.far_side \
        else "connect, then point an application at the proxy 127.0.0.1:7890"
    say("Orvan demo: the client opens its window, with its icon in the tray.")
    rows = [("Service", [f"backend https://127.0.0.1:{BACKEND_PORT}, trojan 127.0.0.1:"
                         f"{TROJAN_PORT}, shadowsocks 127.0.0.1:{SHADOWSOCKS_PORT}"]),
            ("Account", ["the device registers itself; to log in instead, the account page's",
                         f'"Switch" ("切换账户"): {ACCOUNT[0]} / {ACCOUNT[1]}']),
            ("Try it", [try_it]),
            ("Session", session),
            ("Data", [f"{home_relative(data)} (logs in {home_relative(processes.logs)}/)"]),
            ("Quit", ['the tray icon\'s menu, "Exit app" ("退出程序"), or Ctrl+C here'])]
    for label, lines in rows:
        for number, line in enumerate(lines):
            say(f"  {label if number == 0 else '':<10}{line}")
    while client.poll() is None:
        time.sleep(0.5)
    if client.returncode != 0:
        say(f"Orvan ended with {client.returncode}; what it said is in "
            f"{home_relative(processes.logs)}/orvan.log. The demo service stops.")
        return 1
    say("Orvan has quit; the demo service stops.")
    return 0
