"""Runs Orvan against the local demo service; scripts/run-demo builds it and calls this.

    demo.py --build BUILD_DIR --data DEMO_DIR [--tour] [--my-session]

With a display: the client's window and tray, and a short guide on the console
(window.py). Without one, or with --tour: the tour (tour.py). Ctrl+C, a closed terminal or
the end stops everything started here, the client first.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

# The end-to-end tests' desktop pieces drive the client here too.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))

from session import Failure, Processes  # noqa: E402
from tour import Tour, say  # noqa: E402
from window import show_window  # noqa: E402

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Stopped(BaseException):
    """Ctrl+C or the terminal going away; not an Exception, so no step takes it for a fault
    of its own."""


def stop(number, _frame):
    raise Stopped(signal.Signals(number).name)


def stop_client_first(processes: Processes):
    """The client puts the system proxy back as it quits; it gets to do so while the
    session bus and the display it uses are still there."""
    for name, process, _ in processes.started:
        if name == "orvan" and process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                pass  # stop_all ends it for good


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--data", type=Path, required=True)
    parser.add_argument("--tour", action="store_true", help="the tour even with a display")
    parser.add_argument("--my-session", action="store_true",
                        help="with a display: the client in your own desktop session")
    args = parser.parse_args()
    data = args.data.resolve()
    data.mkdir(parents=True, exist_ok=True)
    data.chmod(0o700)
    bin_dir = args.build.resolve() / "bin"
    touring = args.tour or not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))
    logs = data / ("tour/logs" if touring else "logs")
    shutil.rmtree(logs, ignore_errors=True)
    logs.mkdir(parents=True)
    processes = Processes(logs)
    for number in SIGNALS:
        signal.signal(number, stop)
    try:
        if touring:
            return 0 if Tour(processes, bin_dir, data).run() else 1
        return show_window(processes, bin_dir, data, args.my_session)
    except Stopped as stopped:
        say(f"\nStopped ({stopped}): stopping everything the demo started.")
        return 130
    except Failure as failure:
        say(f"run-demo: {failure}")
        return 1
    finally:
        # A second Ctrl+C now would cut the clean-up short.
        for number in SIGNALS:
            signal.signal(number, signal.SIG_IGN)
        stop_client_first(processes)
        processes.stop_all()
        if touring:
            shutil.rmtree(data / "tour-session", ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
