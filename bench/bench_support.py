"""What the engine benchmarks share: the processes they start, the far side's network
namespace, and the readings of a process from /proc."""
import os
import socket
import statistics
import subprocess
import sys
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


class BenchError(Exception):
    pass


def log(text=""):
    print(text, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(host, port, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection((host, port), 1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise BenchError("nothing accepts on %s:%d" % (host, port))


def median(values):
    return statistics.median(values) if values else None


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


# ---- per-process readings -----------------------------------------------------------------


def children_map():
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    return children


def process_tree(pid):
    children = children_map()
    tree, todo = [], [pid]
    while todo:
        current = todo.pop()
        tree.append(current)
        todo.extend(children.get(current, []))
    return tree


def cpu_seconds(pid):
    """User plus system time of PID and its living descendants (nginx's worker)."""
    total = 0
    for member in process_tree(pid):
        try:
            with open("/proc/%d/stat" % member) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])
    return total / CLOCK_TICKS


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise BenchError("no VmRSS for %d" % pid)


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


# ---- processes and the far side -----------------------------------------------------------


class Processes:
    """Everything the run starts, stopped in reverse order at the end."""

    def __init__(self, work):
        self.work = work
        self.running = []

    def start(self, name, argv, cwd=None, stdin=subprocess.DEVNULL):
        out = open(os.path.join(self.work, name + ".log"), "w")
        process = subprocess.Popen(argv, cwd=cwd, stdin=stdin, stdout=out,
                                   stderr=subprocess.STDOUT)
        out.close()
        process.bench_name = name
        self.running.append(process)
        return process

    def log_of(self, name):
        try:
            with open(os.path.join(self.work, name + ".log")) as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def stop(self, process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process.stdin:
            process.stdin.close()
        if process in self.running:
            self.running.remove(process)

    def stop_all(self):
        for process in reversed(list(self.running)):
            try:
                self.stop(process)
            except Exception as error:  # the rest must still be stopped
                print("engine_bench: stopping %s: %s" % (process.bench_name, error),
                      file=sys.stderr)


class FarSide:
    """A network namespace of the run's own, joined to this one by a veth pair."""

    def __init__(self):
        pid = os.getpid()
        self.name = "orvan-bench-%d" % pid
        self.host_link = "obh%d" % (pid % 10**8)
        self.far_link = "obf%d" % (pid % 10**8)
        self.created = False

    def create(self):
        taken = subprocess.run(["ip", "-4", "-o", "addr"], capture_output=True,
                               text=True).stdout + subprocess.run(
                                   ["ip", "-4", "route"], capture_output=True, text=True).stdout
        pid = os.getpid()
        for i in range(256):
            prefix = "10.199.%d." % ((pid + i) % 256)
            if prefix not in taken:
                break
        else:
            raise BenchError("no free 10.199.x.0/30 for the veth pair")
        self.host = prefix + "1"
        self.address = prefix + "2"
        commands = [
            ["ip", "netns", "add", self.name],
            ["ip", "link", "add", self.host_link, "type", "veth", "peer", "name", self.far_link],
            ["ip", "link", "set", self.far_link, "netns", self.name],
            ["ip", "addr", "add", self.host + "/30", "dev", self.host_link],
            ["ip", "link", "set", self.host_link, "up"],
            ["ip", "-n", self.name, "addr", "add", self.address + "/30", "dev", self.far_link],
            ["ip", "-n", self.name, "link", "set", self.far_link, "up"],
            ["ip", "-n", self.name, "link", "set", "lo", "up"],
        ]
        for command in commands:
            self.created = True
            result = subprocess.run(command, capture_output=True, text=True)
            if result.returncode != 0:
                raise BenchError("%s: %s" % (" ".join(command), result.stderr.strip()))

    def run_inside(self, argv):
        return ["ip", "netns", "exec", self.name] + argv

    def remove(self):
        if not self.created:
            return
        subprocess.run(["ip", "netns", "del", self.name], capture_output=True)
        # Deleting the namespace takes the far end of the pair, and the pair with it; this is
        # for a run that stopped between making the pair and moving its far end.
        subprocess.run(["ip", "link", "del", self.host_link], capture_output=True)


# ---- the run ----------------------------------------------------------------------------------
