#!/usr/bin/env python3
"""The Debian package as a new user meets it: installed with apt-get into a freshly
bootstrapped Debian 12 (minimal base, standard /etc/hosts, nothing else), then started
offscreen against the backend stand-in, which runs outside the tree on loopback. Passes
when the installed client registers and reaches its home page (it asks for the account
information once the home page shows) and ends cleanly on SIGTERM.

    sudo python3 tests/package/deb_in_fresh_tree.py build/orvan_0.1.0_amd64.deb build/bin

Needs root (chroot, mounts) and the package mirror this machine's apt uses. The base
system is bootstrapped once (a few minutes) and kept as a tarball in /var/tmp.
"""

import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from session import Backend, Failure, Processes, wait_for  # noqa: E402

BASE = Path(os.environ.get("ORVAN_FRESH_BASE", "/var/tmp/orvan-deb-test.base.tar"))
HOSTS = "127.0.0.1\tlocalhost\n127.0.1.1\tfresh\n::1\tlocalhost ip6-localhost ip6-loopback\n"


def sh(*argv, check=True, **kwargs):
    print("+", " ".join(map(str, argv)), flush=True)
    return subprocess.run(list(map(str, argv)), check=check, **kwargs)


def mirror():
    for path in glob.glob("/etc/apt/sources.list.d/*.sources"):
        for line in Path(path).read_text().splitlines():
            if line.startswith("URIs:") and "security" not in line:
                return line.split()[1]
    for line in Path("/etc/apt/sources.list").read_text().splitlines():
        if line.startswith("deb "):
            return line.split()[1]
    raise Failure("no Debian mirror in this machine's apt sources")


def base_system():
    if BASE.exists() and BASE.stat().st_size > 0:
        return
    if not shutil.which("debootstrap"):
        sh("apt-get", "install", "-y", "-qq", "debootstrap")
    making = Path(tempfile.mkdtemp(prefix="orvan-deb-base."))
    try:
        sh("debootstrap", "--variant=minbase", "bookworm", making, mirror(),
           stdout=subprocess.DEVNULL)
        sh("tar", "-C", making, "-cf", BASE, ".")
    finally:
        shutil.rmtree(making, ignore_errors=True)


class Tree:
    """A fresh tree with what a freshly installed machine has that a bootstrap lacks."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="orvan-deb-tree."))
        sh("tar", "-C", self.root, "-xf", BASE)
        for source in glob.glob("/etc/apt/sources.list.d/*.sources"):
            shutil.copy(source, self.root / "etc/apt/sources.list.d/")
        if Path("/etc/apt/sources.list").exists():
            shutil.copy("/etc/apt/sources.list", self.root / "etc/apt/")
        shutil.copy("/etc/resolv.conf", self.root / "etc/resolv.conf")
        (self.root / "etc/hosts").write_text(HOSTS)
        sh("mount", "-t", "proc", "proc", self.root / "proc")
        sh("mount", "--rbind", "/dev", self.root / "dev")
        sh("mount", "--make-rslave", self.root / "dev")
        sh("mount", "-t", "tmpfs", "tmpfs", self.root / "run")
        sh("mount", "-t", "tmpfs", "tmpfs", self.root / "tmp")

    def run(self, *argv, **kwargs):
        return sh("chroot", self.root, *argv, **kwargs)

    def close(self):
        subprocess.run(["umount", "-R", str(self.root / "dev")], check=False)
        for mount in ("tmp", "run", "proc"):
            subprocess.run(["umount", str(self.root / mount)], check=False)
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    if os.geteuid() != 0:
        print("skipped: installing into a fresh tree needs root")
        return 77
    package, bin_dir = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    started = time.monotonic()
    base_system()
    scratch = Path(tempfile.mkdtemp(prefix="orvan-deb-test."))
    processes = Processes(scratch)
    tree = Tree()
    try:
        shutil.copy(package, tree.root / "tmp/orvan.deb")
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        tree.run("apt-get", "update", "-qq", env=env)
        # What the package declares, and the session a desktop gives every application.
        tree.run("apt-get", "install", "-y", "-qq", "/tmp/orvan.deb", "dbus-daemon", env=env,
                 stdout=subprocess.DEVNULL)
        installed = time.monotonic()

        backend = Backend(processes, bin_dir / "orvan-demo-backend", scratch / "backend",
                          {"areas": [{"code": "jp", "name": "日本"}]})
        shutil.copy(backend.ca, tree.root / "tmp/backend-ca.pem")
        script = ("mkdir -p /tmp/home /tmp/runtime && chmod 700 /tmp/runtime && "
                  "export HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/runtime && "
                  "exec dbus-run-session -- sh -c '"
                  "eval \"$(printf orvan | gnome-keyring-daemon --unlock --components=secrets)\"; "
                  "exec orvan'")
        client = processes.start("orvan", [
            "chroot", str(tree.root), "env", "-i", "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
            "QT_QPA_PLATFORM=offscreen", f"ORVAN_BACKEND_URL={backend.url}",
            "ORVAN_EXTRA_CA_FILE=/tmp/backend-ca.pem", "GSETTINGS_BACKEND=keyfile",
            "sh", "-c", script])

        def home_page():
            if client.poll() is not None:
                raise Failure(f"orvan ended with {client.returncode}: {processes.log('orvan')}")
            return "/app/sec/fetch_info" in backend.paths()
        wait_for("the installed client to reach its home page", home_page, timeout=90)
        paths = backend.paths()
        if "/app/init" not in paths:
            raise Failure(f"the installed client did not register: {paths}")
        tree.run("pkill", "-TERM", "-x", "orvan", check=False)
        wait_for("the installed client to end", lambda: client.poll() is not None, timeout=30)
        print(f"ok: installed in {installed - started:.0f} s, registered and reached the home "
              f"page; backend saw {sorted(set(paths))}")
        return 0
    except Failure as failure:
        print(f"FAIL {failure}")
        for name in ("orvan", "backend"):
            print(f"--- {name}.log\n{processes.log(name)}")
        return 1
    finally:
        processes.stop_all()
        tree.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
