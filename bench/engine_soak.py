"""The engine's soak: traffic through one engine for a while, with configuration changes and
closes of every connection, and readings of its memory and descriptors."""
import hashlib
import http.client
import json
import os
import subprocess
import threading
import time
import urllib.parse

from bench_support import open_descriptors, rss_kib


class Soak:
    """Traffic through one engine for a while, with configuration changes and closes."""

    def __init__(self, bench, engine, configs):
        self.bench = bench
        self.engine = engine
        self.configs = configs
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.paused = threading.Event()
        self.busy = 0
        self.transfers = []  # (start, end, ok, what)
        self.deletes = []  # (start, end)
        self.puts = 0
        self.downloads = set()
        self.put_failures = []

    def controller(self, method, path, body=None):
        host, port = self.engine.controller.rsplit(":", 1)
        conn = http.client.HTTPConnection(host, int(port), timeout=30)
        try:
            data = json.dumps(body).encode() if body is not None else None
            conn.request(method, path, body=data,
                         headers={"Content-Type": "application/json"} if data else {})
            response = conn.getresponse()
            text = response.read().decode(errors="replace")
            return response.status, text
        finally:
            conn.close()

    def record(self, start, ok, what):
        with self.lock:
            self.transfers.append((start, time.monotonic(), ok, what))

    def traffic(self, work):
        while not self.stop.is_set():
            # Checked and counted under the lock, so that a reading that has seen nothing busy
            # after pausing sees nothing start either.
            with self.lock:
                go = not self.paused.is_set()
                if go:
                    self.busy += 1
            if not go:
                time.sleep(0.05)
                continue
            try:
                work()
            finally:
                with self.lock:
                    self.busy -= 1

    def long_download(self, connect):
        size, digest = self.bench.soak_files["long"]
        args = ["-p"] if connect else []
        start = time.monotonic()
        process = subprocess.Popen(
            ["curl", "-sS", "--max-time", "60", "--limit-rate", "16M", "-x",
             "http://127.0.0.1:%d" % self.engine.port] + args + [self.bench.url + "long"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        with self.lock:
            self.downloads.add(process)
        hasher, received = hashlib.sha256(), 0
        while chunk := process.stdout.read(1 << 20):
            hasher.update(chunk)
            received += len(chunk)
        err = process.stderr.read().decode().strip()
        code = process.wait()
        with self.lock:
            self.downloads.discard(process)
        ok = code == 0 and received == size and hasher.hexdigest() == digest
        self.record(start, ok, "long %s: exit %d, %d bytes %s" % (
            "CONNECT" if connect else "forward", code, received, err))

    def short_fetch(self, connect):
        size, digest = self.bench.soak_files["short"]
        start = time.monotonic()
        what = "short %s" % ("CONNECT" if connect else "forward")
        try:
            conn = http.client.HTTPConnection("127.0.0.1", self.engine.port, timeout=20)
            try:
                if connect:
                    origin = urllib.parse.urlsplit(self.bench.url)
                    conn.set_tunnel(origin.hostname, origin.port)
                    conn.request("GET", "/short")
                else:
                    conn.request("GET", self.bench.url + "short")
                response = conn.getresponse()
                body = response.read()
            finally:
                conn.close()
            ok = response.status == 200 and len(body) == size and \
                hashlib.sha256(body).hexdigest() == digest
            self.record(start, ok, "%s: status %d, %d bytes" % (what, response.status, len(body)))
        except (OSError, http.client.HTTPException) as error:
            self.record(start, False, "%s: %r" % (what, error))
        time.sleep(0.02)

    def changes(self, started):
        next_put, next_delete, which = started + 3, started + 20, 1
        while not self.stop.is_set():
            time.sleep(0.1)
            now = time.monotonic()
            if self.paused.is_set():
                continue
            if now >= next_put:
                self.puts += 1
                self.call("PUT", "/configs", {"payload": self.configs[which]})
                which, next_put = 1 - which, now + 3
            if now >= next_delete:
                begin = time.monotonic()
                self.call("DELETE", "/connections")
                with self.lock:
                    # Counted as under way until a second after the answer: the closes reach
                    # the transfers' own threads a moment later.
                    self.deletes.append((begin, time.monotonic() + 1))
                next_delete = now + 20

    def call(self, method, path, body=None):
        try:
            status, text = self.controller(method, path, body)
            if status != 204:
                self.put_failures.append("%s %s: %d %s" % (method, path, status, text[:200]))
        except (OSError, http.client.HTTPException) as error:
            self.put_failures.append("%s %s: %r" % (method, path, error))

    def quiet_reading(self):
        """Pauses the traffic, waits for what is in flight, and reads the engine."""
        with self.lock:
            self.paused.set()
        deadline = time.monotonic() + 70
        while self.busy and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(2)
        pid = self.engine.pid
        return rss_kib(pid), open_descriptors(pid), len(os.listdir("/proc/%d/task" % pid))

    def run(self, seconds):
        started = time.monotonic()
        workers = [threading.Thread(target=self.traffic, args=(lambda c=c: self.long_download(c),))
                   for c in (True, False)]
        workers += [threading.Thread(target=self.traffic, args=(lambda c=c: self.short_fetch(c),))
                    for c in (True, False)]
        workers.append(threading.Thread(target=self.changes, args=(started,)))
        for worker in workers:
            worker.start()
        samples = []
        try:
            warm_up = max(20, seconds / 10)
            time.sleep(warm_up)
            rss_warm, fds_warm, threads_warm = self.quiet_reading()
            self.paused.clear()
            while time.monotonic() < started + seconds:
                time.sleep(5)
                samples.append(rss_kib(self.engine.pid))
            rss_end, fds_end, threads_end = self.quiet_reading()
        finally:
            self.stop.set()
            with self.lock:
                # Only when the run is cut short is anything still downloading here.
                for process in self.downloads:
                    process.kill()
            for worker in workers:
                worker.join(90)
        ok = cut = 0
        failures = []
        for start, end, good, what in self.transfers:
            if good:
                ok += 1
            elif any(start < d_end and end > d_start for d_start, d_end in self.deletes):
                cut += 1
            else:
                failures.append(what)
        samples += [rss_warm, rss_end]
        return {"ok": ok, "cut": cut, "failed": len(failures), "failures": failures,
                "puts": self.puts, "put_failures": len(self.put_failures),
                "put_failure_texts": self.put_failures, "deletes": len(self.deletes),
                "rss_warm": rss_warm, "rss_end": rss_end, "rss_min": min(samples),
                "rss_max": max(samples), "fds_warm": fds_warm, "fds_end": fds_end,
                "threads_warm": threads_warm, "threads_end": threads_end}
