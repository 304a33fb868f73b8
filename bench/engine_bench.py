#!/usr/bin/env python3
"""The engine's benchmarks against its peers, with the far side in a network namespace.

usage: engine_bench.py BUILD_DIR [--only PARTS] [--size GIB] [--rounds N] [--minutes M]
                       [--json FILE]

PARTS is a comma-separated list of: rules, plain, trojan, shadowsocks, requests, ttfb, idle,
10k, soak (all of them by default). README.md next to this file says what each figure means.

The far side (nginx, the trojan server, ss-server and the tunnel sinks) runs in a network
namespace made here and joined to this one by a veth pair; the clients under test (the
engine through engine-host, v2ray, the trojan client, ss-local) and curl run outside it.
Everything started here is stopped and the namespace removed however the run ends. Only
ratios between figures of the same run mean much: the machine is usually shared, and CPU
seconds per GiB is the steadier figure.
"""
import argparse
import asyncio
import hashlib
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from bench_support import (BenchError, FarSide, Processes, cpu_seconds, free_port,
                           load_average, log, median, open_descriptors, ratio, rss_kib,
                           wait_for_port)
from engine_soak import Soak
from tunnels import open_tunnel, ten_thousand

GIB = 1 << 30
ALL_PARTS = ["rules", "plain", "trojan", "shadowsocks", "requests", "ttfb", "idle", "10k", "soak"]
CIPHERS = ["aes-128-gcm", "chacha20-ietf-poly1305"]
SERVER_NAME = "trojan.bench.test"
HERE = os.path.dirname(os.path.abspath(__file__))

# Ports on the far side; the namespace is the run's own, so fixed numbers meet nobody.
NGINX_PORT = 80
TROJAN_PORT = 443
SS_PORTS = {"aes-128-gcm": 8388, "chacha20-ietf-poly1305": 8389}
HOLD_PORT = 9000
ECHO_PORT = 9001


class Summary:
    def __init__(self):
        self.lines = []
        self.figures = []

    def target(self, label, value, op, limit, detail=""):
        if value is None:
            verdict = "n/a"
        else:
            verdict = "ok" if (value >= limit if op == ">=" else value <= limit) else "MISSED"
        shown = "n/a" if value is None else "%d" % value if isinstance(value, int) else \
            "%.3f" % value
        self.lines.append("%-50s %9s  target %s %-6s %-6s %s" %
                          (label, shown, op, limit, verdict, detail))
        self.figures.append({"figure": label, "value": value, "target": "%s %s" % (op, limit),
                             "verdict": verdict, "detail": detail})

    def info(self, label, value, detail=""):
        shown = "n/a" if value is None else "%.3f" % value
        self.lines.append("%-50s %9s  %-22s %s" % (label, shown, "(no target)", detail))
        self.figures.append({"figure": label, "value": value, "target": None,
                             "verdict": None, "detail": detail})


class Bench:
    def __init__(self, options):
        self.options = options
        self.build = os.path.abspath(options.build_dir)
        self.engine_host = os.path.join(self.build, "bench", "engine-host")
        self.rule_lookup = os.path.join(self.build, "bench", "rule-lookup")
        self.parts = options.parts
        self.size = int(options.size * GIB)
        self.work = tempfile.mkdtemp(prefix="orvan-bench-")
        os.chmod(self.work, 0o755)  # nginx's unprivileged worker reads the files in it
        self.processes = Processes(self.work)
        self.far = FarSide()
        self.summary = Summary()
        self.results = {}
        self.password = "bench-password-%d" % os.getpid()

    # -- set-up --------------------------------------------------------------------------------

    def check_tools(self):
        for tool in [self.engine_host] + ([self.rule_lookup] if "rules" in self.parts else []):
            if not os.access(tool, os.X_OK):
                raise BenchError("%s is missing; build the tree first" % tool)
        for tool in ["nginx", "v2ray", "trojan", "ss-server", "ss-local", "wrk", "curl", "openssl",
                     "ip"]:
            if not shutil.which(tool) and not os.access("/usr/sbin/" + tool, os.X_OK):
                raise BenchError("%s is not installed (scripts/install-deps)" % tool)

    def make_certificates(self):
        d = os.path.join(self.work, "pki")
        os.makedirs(d)

        def openssl(*args):
            subprocess.run(["openssl"] + list(args), check=True, capture_output=True)

        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-days", "2", "-subj", "/CN=orvan bench test CA", "-keyout",
                d + "/ca.key", "-out", d + "/ca.pem", "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=critical,keyCertSign,cRLSign")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-subj", "/CN=" + SERVER_NAME, "-keyout", d + "/server.key", "-out",
                d + "/server.csr")
        with open(d + "/server.ext", "w") as f:
            f.write("subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n" %
                    SERVER_NAME)
        openssl("x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey",
                d + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "/server.ext",
                "-out", d + "/server.pem")
        self.ca_file, self.cert_file, self.key_file = (d + "/ca.pem", d + "/server.pem",
                                                       d + "/server.key")

    def start_nginx(self):
        d = os.path.join(self.work, "nginx")
        os.makedirs(d + "/www")
        os.makedirs(d + "/temp")
        # Sparse: the big download costs no disk, and is read once so every path finds it in
        # the page cache.
        with open(d + "/www/big", "wb") as f:
            f.truncate(self.size)
        with open(d + "/www/big", "rb") as f:
            while f.read(1 << 22):
                pass
        with open(d + "/www/small", "wb") as f:
            f.write(b"x" * 1024)
        # Random content with known hashes for the soak, where every byte is checked.
        self.soak_files = {}
        for name, size in (("long", 64 << 20), ("short", 64 << 10)):
            data = os.urandom(size)
            with open(d + "/www/" + name, "wb") as f:
                f.write(data)
            self.soak_files[name] = (size, hashlib.sha256(data).hexdigest())
        with open(d + "/nginx.conf", "w") as f:
            f.write("""worker_processes 1;
daemon off;
pid {d}/nginx.pid;
error_log {d}/error.log warn;
worker_rlimit_nofile 65536;
events {{ worker_connections 16384; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  default_type application/octet-stream;
  client_body_temp_path {d}/temp/body;
  proxy_temp_path {d}/temp/proxy;
  fastcgi_temp_path {d}/temp/fastcgi;
  uwsgi_temp_path {d}/temp/uwsgi;
  scgi_temp_path {d}/temp/scgi;
  server {{
    listen {a}:{p};
    root {d}/www;
  }}
}}
""".format(d=d, a=self.far.address, p=NGINX_PORT))
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        self.nginx = self.processes.start(
            "nginx", self.far.run_inside([nginx, "-p", d, "-e", d + "/error.log", "-c",
                                          d + "/nginx.conf"]))
        wait_for_port(self.far.address, NGINX_PORT)
        self.url = "http://%s:%d/" % (self.far.address, NGINX_PORT)

    def start_trojan_server(self):
        path = os.path.join(self.work, "trojan-server.json")
        with open(path, "w") as f:
            json.dump({
                "run_type": "server", "local_addr": self.far.address, "local_port": TROJAN_PORT,
                "remote_addr": self.far.address, "remote_port": NGINX_PORT,
                "password": [self.password], "log_level": 3,
                "ssl": {"cert": self.cert_file, "key": self.key_file, "key_password": "",
                        "prefer_server_cipher": True, "alpn": ["http/1.1"],
                        "reuse_session": True, "session_ticket": False,
                        "plain_http_response": ""},
                "tcp": {"no_delay": True, "keep_alive": True, "reuse_port": False,
                        "fast_open": False}}, f)
        self.trojan_server = self.processes.start(
            "trojan-server", self.far.run_inside(["trojan", "-c", path]))
        wait_for_port(self.far.address, TROJAN_PORT)

    def start_ss_servers(self):
        self.ss_servers = {}
        for cipher in CIPHERS:
            self.ss_servers[cipher] = self.processes.start(
                "ss-server-" + cipher,
                self.far.run_inside(["ss-server", "-s", self.far.address, "-p",
                                     str(SS_PORTS[cipher]), "-k", self.password, "-m", cipher,
                                     "--no-delay"]))
            wait_for_port(self.far.address, SS_PORTS[cipher])

    def start_sinks(self):
        self.sink_status = os.path.join(self.work, "sink-status")
        self.sinks = self.processes.start(
            "far-sinks", self.far.run_inside([sys.executable, os.path.join(HERE, "far_sinks.py"),
                                              self.far.address, str(HOLD_PORT), str(ECHO_PORT),
                                              self.sink_status]))
        wait_for_port(self.far.address, ECHO_PORT)

    def sink_counts(self):
        with open(self.sink_status) as f:
            accepted, still_open = f.read().split()
        return int(accepted), int(still_open)

    # -- clients under test ----------------------------------------------------------------------

    def engine_config(self, port, kind, cipher=None):
        lines = ["inbound:", "  listen: 127.0.0.1", "  mixed-port: %d" % port]
        if kind == "plain":
            lines += ["rules:", "  - MATCH,DIRECT"]
        elif kind == "trojan":
            lines += ["proxies:", "  - name: node", "    type: trojan",
                      "    server: " + self.far.address, "    port: %d" % TROJAN_PORT,
                      '    password: "%s"' % self.password, "    sni: " + SERVER_NAME,
                      "    ca: " + self.ca_file, "rules:", "  - MATCH,node"]
        elif kind == "shadowsocks":
            lines += ["proxies:", "  - name: node", "    type: shadowsocks",
                      "    server: " + self.far.address, "    port: %d" % SS_PORTS[cipher],
                      "    cipher: " + cipher, '    password: "%s"' % self.password, "rules:",
                      "  - IP-CIDR,%s/32,node" % self.far.address, "  - MATCH,DIRECT"]
        return "\n".join(lines) + "\n"

    def start_engine(self, name, kind, cipher=None):
        port = free_port()
        d = os.path.join(self.work, name)
        os.makedirs(d, exist_ok=True)
        config = os.path.join(d, "config.yaml")
        with open(config, "w") as f:
            f.write(self.engine_config(port, kind, cipher))
        # Its input is a pipe held only here: should this script die without cleaning up, the
        # host sees its input end and stops by itself.
        process = self.processes.start(name, [self.engine_host, config], stdin=subprocess.PIPE)
        deadline = time.monotonic() + 15
        while "ready " not in self.processes.log_of(name):
            if process.poll() is not None or time.monotonic() > deadline:
                raise BenchError("the engine (%s) did not start:\n%s" %
                                 (name, self.processes.log_of(name)))
            time.sleep(0.05)
        controller = re.search(r"ready (\S+)", self.processes.log_of(name)).group(1)
        process.controller = controller.replace("http://", "").rstrip("/")
        wait_for_port("127.0.0.1", port)
        process.port = port
        process.proxy_args = ["-p", "-x", "http://127.0.0.1:%d" % port]
        return process

    def start_v2ray(self, name, outbound):
        port = free_port()
        d = os.path.join(self.work, name)
        os.makedirs(d, exist_ok=True)
        with open(d + "/config.json", "w") as f:
            json.dump({"log": {"access": "none", "loglevel": "error"},
                       "inbounds": [{"listen": "127.0.0.1", "port": port, "protocol": "http",
                                     "settings": {}}],
                       "outbounds": [outbound]}, f)
        process = self.processes.start(name, ["v2ray", "-config", d + "/config.json"], cwd=d)
        wait_for_port("127.0.0.1", port)
        process.port = port
        process.proxy_args = ["-p", "-x", "http://127.0.0.1:%d" % port]
        return process

    def start_v2ray_plain(self, name):
        return self.start_v2ray(name, {"protocol": "freedom", "settings": {}})

    def start_v2ray_trojan(self, name):
        return self.start_v2ray(name, {
            "protocol": "trojan",
            "settings": {"servers": [{"address": self.far.address, "port": TROJAN_PORT,
                                      "password": self.password}]},
            "streamSettings": {"network": "tcp", "security": "tls", "tlsSettings": {
                "serverName": SERVER_NAME, "allowInsecure": False,
                "certificates": [{"usage": "verify", "certificateFile": self.ca_file}]}}})

    def start_trojan_client(self, name):
        port = free_port()
        path = os.path.join(self.work, name + ".json")
        with open(path, "w") as f:
            json.dump({
                "run_type": "client", "local_addr": "127.0.0.1", "local_port": port,
                "remote_addr": self.far.address, "remote_port": TROJAN_PORT,
                "password": [self.password], "log_level": 3,
                "ssl": {"verify": True, "verify_hostname": True, "cert": self.ca_file,
                        "sni": SERVER_NAME, "alpn": ["http/1.1"], "reuse_session": True,
                        "session_ticket": False},
                "tcp": {"no_delay": True, "keep_alive": True, "reuse_port": False,
                        "fast_open": False}}, f)
        process = self.processes.start(name, ["trojan", "-c", path])
        wait_for_port("127.0.0.1", port)
        process.port = port
        process.socks = True
        process.proxy_args = ["--socks5-hostname", "127.0.0.1:%d" % port]
        return process

    def start_ss_local(self, name, cipher):
        port = free_port()
        process = self.processes.start(name, [
            "ss-local", "-s", self.far.address, "-p", str(SS_PORTS[cipher]), "-b", "127.0.0.1",
            "-l", str(port), "-k", self.password, "-m", cipher, "--no-delay"])
        wait_for_port("127.0.0.1", port)
        process.port = port
        process.socks = True
        process.proxy_args = ["--socks5-hostname", "127.0.0.1:%d" % port]
        return process

    # -- downloads ---------------------------------------------------------------------------------

    def curl(self, args, url, expected, max_time=300):
        """Runs curl to /dev/null; returns (bytes/s, time to first byte s, curl's CPU s)."""
        argv = ["curl", "-sS", "-o", "/dev/null", "--max-time", str(max_time), "-w",
                "%{http_code} %{size_download} %{speed_download} %{time_starttransfer}"]
        process = subprocess.Popen(argv + args + [url], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        try:
            out = process.stdout.read().decode()
            err = process.stderr.read().decode()
            _, status, usage = os.wait4(process.pid, 0)
        except BaseException:
            # Stopped by a signal meanwhile: the download goes with the run.
            process.kill()
            process.wait()
            raise
        process.returncode = os.waitstatus_to_exitcode(status)
        fields = out.split()
        if process.returncode != 0 or len(fields) != 4 or fields[0] != "200" or \
                int(fields[1]) != expected:
            raise BenchError("curl %s %s: exit %d, %r %s" %
                             (" ".join(args), url, process.returncode, out, err.strip()))
        return float(fields[2]), float(fields[3]), usage.ru_utime + usage.ru_stime

    def download(self, path):
        """One big download through PATH; returns MB/s and CPU s per GiB of every process."""
        roles = {"client": path.get("client"), "server": path.get("server"),
                 "nginx": self.nginx}
        before = {role: cpu_seconds(p.pid) for role, p in roles.items() if p}
        speed, _, curl_cpu = self.curl(path["args"], self.url + "big", self.size)
        gib = self.size / GIB
        cpu = {role: (cpu_seconds(roles[role].pid) - value) / gib
               for role, value in before.items()}
        cpu["curl"] = curl_cpu / gib
        return speed / 1e6, cpu

    # -- parts -------------------------------------------------------------------------------------

    def run_rules(self):
        log("== Rule lookup: RuleTable::match, 100 vs 100 000 domain rules")
        out = subprocess.run([self.rule_lookup], capture_output=True, text=True, timeout=300,
                             check=True).stdout
        for line in out.splitlines():
            log("   " + line)
        times = {int(m.group(1)): float(m.group(2))
                 for m in re.finditer(r"^\s*(\d+) rules:\s+([\d.]+) ns", out, re.M)}
        small, large = times.get(100), times.get(100000)
        self.results["rules"] = {"ns_100": small, "ns_100000": large}
        self.summary.target("rule lookup 100 000/100 rules (ns/lookup)", ratio(large, small),
                            "<=", 2, "%s vs %s ns" % (large, small))
        log()

    def throughput_paths(self):
        paths = {}
        if "plain" in self.parts:
            engine = self.start_engine("engine-plain", "plain")
            v2ray = self.start_v2ray_plain("v2ray-plain")
            paths["plain/direct"] = {"args": ["--noproxy", "*"]}
            for name, proxy in (("engine", engine), ("v2ray", v2ray)):
                paths["plain/%s forward" % name] = {
                    "client": proxy, "args": ["-x", "http://127.0.0.1:%d" % proxy.port]}
                paths["plain/%s connect" % name] = {"client": proxy, "args": proxy.proxy_args}
        if "trojan" in self.parts:
            for name, proxy in (("engine", self.start_engine("engine-trojan", "trojan")),
                                ("v2ray", self.start_v2ray_trojan("v2ray-trojan")),
                                ("trojan client", self.start_trojan_client("trojan-client"))):
                paths["trojan/" + name] = {"client": proxy, "server": self.trojan_server,
                                           "args": proxy.proxy_args}
        if "shadowsocks" in self.parts:
            for cipher in CIPHERS:
                for name, proxy in (
                        ("engine", self.start_engine("engine-ss-" + cipher, "shadowsocks",
                                                     cipher)),
                        ("ss-local", self.start_ss_local("ss-local-" + cipher, cipher))):
                    paths["%s/%s" % (cipher, name)] = {"client": proxy,
                                                       "server": self.ss_servers[cipher],
                                                       "args": proxy.proxy_args}
        return paths

    def run_throughput(self, paths):
        rounds = self.options.rounds
        log("== Throughput: %g GiB from nginx (sendfile) in the far namespace to curl -o /dev/null,"
            " %d interleaved rounds" % (self.size / GIB, rounds))
        # A first small fetch through each, so that a broken path stops the run before anything
        # is timed.
        for name, path in paths.items():
            self.curl(path["args"], self.url + "small", 1024, 30)
        runs = {name: [] for name in paths}
        for _ in range(rounds):
            for name, path in paths.items():
                try:
                    runs[name].append(self.download(path))
                except BenchError as error:
                    # One download cut short on a busy machine leaves the other rounds.
                    log("   download through %s failed: %s" % (name, error))
        figures = {}
        log("   %-34s %8s  %-22s %s" % ("path", "MB/s", "runs", "CPU s per GiB (medians): "
                                        "client server nginx curl"))
        for name, results in runs.items():
            if not results:
                raise BenchError("every download through %s failed" % name)
            mbps = median([r[0] for r in results])
            cpu = {role: median([r[1][role] for r in results]) for role in results[0][1]}
            figures[name] = {"mbps": mbps, "runs": [r[0] for r in results], "cpu_per_gib": cpu}

            def shown(role):
                return "%6.2f" % cpu[role] if role in cpu else "     -"

            log("   %-34s %8.0f  %-22s %s %s %s %s" % (
                name, mbps, " ".join("%.0f" % r[0] for r in results), shown("client"),
                shown("server"), shown("nginx"), shown("curl")))
        self.results["throughput"] = figures
        log()

        def compare(label, engine, peer, speed_limit, cpu_limit):
            e, p = figures[engine], figures[peer]
            self.summary.target("%s: MB/s engine/%s" % (label, peer.split("/")[1]),
                                ratio(e["mbps"], p["mbps"]), ">=", speed_limit,
                                "%.0f vs %.0f MB/s" % (e["mbps"], p["mbps"]))
            if cpu_limit is not None:
                self.summary.target("%s: CPU s/GiB engine/%s" % (label, peer.split("/")[1]),
                                    ratio(e["cpu_per_gib"]["client"], p["cpu_per_gib"]["client"]),
                                    "<=", cpu_limit, "%.2f vs %.2f s" % (
                                        e["cpu_per_gib"]["client"], p["cpu_per_gib"]["client"]))

        if "plain" in self.parts:
            for kind in ("forward", "connect"):
                compare("plain " + kind, "plain/engine " + kind, "plain/v2ray " + kind, 1.3, 0.6)
            self.summary.info("plain connect: MB/s engine/direct",
                              ratio(figures["plain/engine connect"]["mbps"],
                                    figures["plain/direct"]["mbps"]))
        if "trojan" in self.parts:
            compare("trojan", "trojan/engine", "trojan/v2ray", 1.5, None)
            compare("trojan", "trojan/engine", "trojan/trojan client", 1.2, 0.6)
            self.summary.info("trojan: CPU s/GiB engine/v2ray",
                              ratio(figures["trojan/engine"]["cpu_per_gib"]["client"],
                                    figures["trojan/v2ray"]["cpu_per_gib"]["client"]))
        if "shadowsocks" in self.parts:
            for cipher in CIPHERS:
                compare(cipher, cipher + "/engine", cipher + "/ss-local", 1.5, 0.5)
            log("   ceiling, one core: openssl speed -evp, 16384-byte blocks, 1 s")
            for evp in ("aes-128-gcm", "chacha20-poly1305"):
                out = subprocess.run(["openssl", "speed", "-evp", evp, "-seconds", "1", "-bytes",
                                      "16384"], capture_output=True, text=True).stdout
                speed = None
                for line in out.splitlines():
                    if line.lower().startswith(evp):
                        speed = float(line.split()[-1].rstrip("k")) * 1000 / 1e6
                log("   %-34s %8s MB/s" % ("openssl " + evp,
                                          "n/a" if speed is None else "%.0f" % speed))
            log()
        return paths

    def run_requests(self, engine, v2ray):
        log("== Requests per second: wrk -t2 -c50 -d10s, absolute-form GET of a 1 KiB file"
            " through each proxy's forward path")
        script = os.path.join(self.work, "proxy-request.lua")
        with open(script, "w") as f:
            f.write('wrk.method = "GET"\nwrk.path = "%ssmall"\nwrk.headers["Host"] = "%s:%d"\n' %
                    (self.url, self.far.address, NGINX_PORT))
        log("   %-20s %10s %10s %8s %8s" % ("run", "requests/s", "requests", "non-2xx",
                                            "sock err"))
        rates, closing = {}, []
        for mode in ("keepalive", "close"):
            for name, proxy in (("engine", engine), ("v2ray", v2ray)):
                extra = ["-H", "Connection: close"] if mode == "close" else []
                out = subprocess.run(["wrk", "-t2", "-c50", "-d10s", "--timeout", "5s", "-s",
                                      script] + extra + ["http://127.0.0.1:%d/" % proxy.port],
                                     capture_output=True, text=True, timeout=60).stdout
                rate = re.search(r"Requests/sec:\s+([\d.]+)", out)
                count = re.search(r"(\d+) requests in", out)
                bad = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
                errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), "
                                   r"timeout (\d+)", out)
                rate = float(rate.group(1)) if rate else None
                rates[name, mode] = rate
                if errors and count and sum(int(x) for x in errors.groups()) > int(
                        count.group(1)) // 2:
                    closing.append("%s (%s)" % (name, mode))
                log("   %-20s %10s %10s %8s %8s" % (
                    "%s, %s" % (name, mode), rate, count.group(1) if count else "-",
                    bad.group(1) if bad else 0,
                    sum(int(x) for x in errors.groups()) if errors else 0))
        if closing:
            log("   note: socket errors near the request count mean the proxy closed the"
                " connection after each reply, so wrk reconnected for every request: " +
                ", ".join(closing))
        for mode in ("keepalive", "close"):
            self.summary.target("requests/s engine/v2ray, %s" % mode,
                                ratio(rates["engine", mode], rates["v2ray", mode]), ">=", 1,
                                "%s vs %s /s" % (rates["engine", mode], rates["v2ray", mode]))
        self.results["requests"] = {"%s_%s" % key: value for key, value in rates.items()}
        log()

    def run_ttfb(self, clients):
        rounds = 20
        log("== Time to first byte of a new trojan tunnel: curl time_starttransfer for the 1 KiB"
            " file, median of %d" % rounds)
        times = {name: [] for name in clients}
        for _ in range(rounds):
            for name, proxy in clients.items():
                _, ttfb, _ = self.curl(proxy.proxy_args, self.url + "small", 1024, 30)
                times[name].append(ttfb * 1000)
        for name, values in times.items():
            log("   %-14s %8.2f ms median   (range %.2f-%.2f ms)" %
                (name, median(values), min(values), max(values)))
        self.results["ttfb_ms"] = {name: median(values) for name, values in times.items()}
        for peer in ("v2ray", "trojan client"):
            self.summary.target("trojan TTFB engine/%s (ms)" % peer,
                                ratio(median(times["engine"]), median(times[peer])), "<=", 1,
                                "%.2f vs %.2f ms" % (median(times["engine"]),
                                                     median(times[peer])))
        log()

    # -- tunnels ----------------------------------------------------------------------------------

    def open_tunnel(self, proxy, port):
        return open_tunnel(proxy.port, getattr(proxy, "socks", False), self.far.address, port)

    def idle_memory(self, proxy, count=1000):
        """RSS growth of PROXY per idle tunnel to the hold sink, in KiB."""
        for conn in [self.open_tunnel(proxy, HOLD_PORT) for _ in range(20)]:
            conn.close()
        time.sleep(1)
        before = rss_kib(proxy.pid)
        accepted_before, _ = self.sink_counts()
        tunnels = []
        try:
            for _ in range(count):
                tunnels.append(self.open_tunnel(proxy, HOLD_PORT))
            # A proxy may answer before its own connection is up; only tunnels that reached the
            # far side count.
            deadline = time.monotonic() + 15
            while self.sink_counts()[0] < accepted_before + count:
                if time.monotonic() > deadline:
                    raise BenchError("only %d of %d tunnels reached the sink" %
                                     (self.sink_counts()[0] - accepted_before, count))
                time.sleep(0.05)
            time.sleep(2)
            samples = []
            for _ in range(3):
                samples.append(rss_kib(proxy.pid))
                time.sleep(0.5)
        finally:
            for conn in tunnels:
                conn.close()
        after = median(samples)
        return (after - before) / count, before, after

    def run_idle(self):
        count = 1000
        log("== Memory per idle tunnel: %d tunnels to a far sink that holds them,"
            " VmRSS growth / %d" % (count, count))
        kinds = [
            ("plain", "engine", lambda: self.start_engine("engine-idle-plain", "plain")),
            ("plain", "v2ray", lambda: self.start_v2ray_plain("v2ray-idle")),
            ("trojan", "engine", lambda: self.start_engine("engine-idle-trojan", "trojan")),
            ("trojan", "trojan client", lambda: self.start_trojan_client("trojan-client-idle")),
            ("shadowsocks", "engine",
             lambda: self.start_engine("engine-idle-ss", "shadowsocks", CIPHERS[0])),
            ("shadowsocks", "ss-local", lambda: self.start_ss_local("ss-local-idle", CIPHERS[0])),
        ]
        per = {}
        for kind, name, start in kinds:
            proxy = start()
            try:
                kib, before, after = self.idle_memory(proxy, count)
            finally:
                self.processes.stop(proxy)
            per[kind, name] = kib
            log("   %-12s %-14s RSS before %7d KiB, with tunnels %7d KiB: %6.2f KiB per tunnel" %
                (kind, name, before, after, kib))
        self.results["idle_kib_per_tunnel"] = {"%s/%s" % key: value for key, value in per.items()}
        self.summary.target("idle plain tunnel, engine KiB", per["plain", "engine"], "<=", 12,
                            "v2ray %.2f KiB" % per["plain", "v2ray"])
        self.summary.target("idle TLS tunnel KiB engine/trojan client",
                            ratio(per["trojan", "engine"], per["trojan", "trojan client"]), "<=",
                            0.4, "%.2f vs %.2f KiB" % (per["trojan", "engine"],
                                                       per["trojan", "trojan client"]))
        self.summary.target("idle shadowsocks tunnel KiB engine/ss-local",
                            ratio(per["shadowsocks", "engine"], per["shadowsocks", "ss-local"]),
                            "<=", 1, "%.2f vs %.2f KiB" % (per["shadowsocks", "engine"],
                                                           per["shadowsocks", "ss-local"]))
        log()

    def run_10k(self):
        count = self.options.tunnels
        # The engine sizes its session cap for a tunnel's worst case, six descriptors (two
        # sockets, and a pipe for each direction while it splices), beside a share for the
        # host and what it holds itself (see runtime/descriptor_limit.cpp). Without
        # CAP_SYS_RESOURCE (as in some containers) the hard limit cannot be raised, and the
        # count is what the engine admits under it.
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        if hard != resource.RLIM_INFINITY:
            threads = max(2, os.cpu_count() or 2)
            reserve = max(64, min(1024, hard // 4)) + 34 + 11 * threads
            admitted = max(1, (hard - reserve) // 6)
        capped = hard != resource.RLIM_INFINITY and count > admitted
        if capped:
            count = admitted
        log("== %d concurrent tunnels through one engine, each echoing its own line" % count)
        if capped:
            log("   note: %d tunnels asked, but the descriptor hard limit here is %d and cannot be"
                " raised (no CAP_SYS_RESOURCE)" % (self.options.tunnels, hard))
        engine = self.start_engine("engine-10k", "plain")
        time.sleep(0.5)
        rss_before, cpu_before = rss_kib(engine.pid), cpu_seconds(engine.pid)
        started = time.monotonic()
        outcome = asyncio.run(ten_thousand(engine.port, self.far.address, ECHO_PORT, count,
                                           lambda: (rss_kib(engine.pid),
                                                    open_descriptors(engine.pid))))
        elapsed = time.monotonic() - started
        cpu = cpu_seconds(engine.pid) - cpu_before
        rss_up, fds_up = outcome["reading"]
        time.sleep(2)
        rss_after = rss_kib(engine.pid)
        self.processes.stop(engine)
        # Per tunnel that was open: refused ones cost the engine almost nothing to hold.
        per_kib = (rss_up - rss_before) / max(outcome["opened"], 1)
        per_cpu_ms = cpu * 1000 / max(outcome["opened"], 1)
        log("   opened %d, echoed %d, failures %d (first: %s) in %.1f s" %
            (outcome["opened"], outcome["echoed"], outcome["failures"],
             outcome["first_failure"] or "-", elapsed))
        log("   engine RSS %d KiB before, %d KiB with all open (%d descriptors), %d KiB after"
            " closing: %.2f KiB per tunnel; CPU %.2f s: %.3f ms per tunnel" %
            (rss_before, rss_up, fds_up, rss_after, per_kib, cpu, per_cpu_ms))
        self.results["10k"] = dict(outcome, rss_before=rss_before, rss_open=rss_up,
                                   rss_after=rss_after, kib_per_tunnel=per_kib,
                                   cpu_ms_per_tunnel=per_cpu_ms, seconds=elapsed)
        self.summary.target("%d tunnels: failed exchanges" % count, outcome["failures"], "<=",
                            0, "%.2f KiB, %.3f ms CPU per tunnel%s" % (
                                per_kib, per_cpu_ms,
                                "; capped by the descriptor limit" if capped else ""))
        log()

    # -- the soak ---------------------------------------------------------------------------------

    def run_soak(self):
        minutes = self.options.minutes
        log("== Soak: %g minutes through one engine: downloads, new connections, PUT /configs"
            " every 3 s, DELETE /connections every 20 s" % minutes)
        engine = self.start_engine("engine-soak", "plain")
        configs = [self.engine_config(engine.port, "plain"),
                   self.engine_config(engine.port, "shadowsocks", CIPHERS[0])]
        soak = Soak(self, engine, configs)
        result = soak.run(minutes * 60)
        self.processes.stop(engine)
        self.results["soak"] = result
        log("   transfers: %(ok)d intact, %(cut)d cut by DELETE /connections, %(failed)d failed;"
            " %(puts)d PUT /configs, %(deletes)d DELETE /connections, %(put_failures)d controller"
            " calls refused" % result)
        for failure in result["put_failure_texts"][:5]:
            log("   controller: " + failure)
        for failure in result["failures"][:5]:
            log("   failed: " + failure)
        log("   RSS after warm-up %(rss_warm)d KiB, at the end %(rss_end)d KiB "
            "(range %(rss_min)d-%(rss_max)d); descriptors %(fds_warm)d -> %(fds_end)d;"
            " threads %(threads_warm)d -> %(threads_end)d" % result)
        self.summary.target("soak: RSS end/after warm-up", ratio(result["rss_end"],
                                                                 result["rss_warm"]), "<=", 1.1,
                            "%d vs %d KiB" % (result["rss_end"], result["rss_warm"]))
        self.summary.target("soak: descriptor growth", result["fds_end"] - result["fds_warm"],
                            "<=", 0, "%d -> %d" % (result["fds_warm"], result["fds_end"]))
        self.summary.target("soak: failed exchanges", result["failed"] + result["put_failures"],
                            "<=", 0, "%d intact, %d cut by DELETE" % (result["ok"],
                                                                      result["cut"]))
        log()

    # -- all ----------------------------------------------------------------------------------------

    def run(self):
        self.check_tools()
        load_start = load_average()
        log("machine: %d cores, load average %s at the start" % (os.cpu_count(), load_start))
        # First, while nothing else of ours runs.
        self.part("rules", self.run_rules)
        self.far.create()
        log("far side: namespace %s at %s, this side %s" % (self.far.name, self.far.address,
                                                            self.far.host))
        self.make_certificates()
        self.start_nginx()
        self.start_trojan_server()
        self.start_ss_servers()
        self.start_sinks()
        log()

        paths = {}
        if {"plain", "trojan", "shadowsocks"} & set(self.parts):
            paths = self.throughput_paths()
            self.part("throughput", lambda: self.run_throughput(paths))
        self.part("requests", self.requests_part, paths)
        self.part("ttfb", self.ttfb_part, paths)
        # The throughput peers are stopped before the memory and load figures.
        for process in list(self.processes.running):
            if process.bench_name.startswith(("engine", "v2ray", "trojan-client", "ss-local")):
                self.processes.stop(process)
        self.part("idle", self.run_idle)
        self.part("10k", self.run_10k)
        self.part("soak", self.run_soak)
        self.finish(load_start)

    def part(self, name, run, *args):
        """Runs one part if chosen; a part that breaks is reported and the rest still run."""
        if name != "throughput" and name not in self.parts:
            return
        try:
            run(*args)
        except (BenchError, OSError, subprocess.SubprocessError, asyncio.TimeoutError) as error:
            log("   %s broke off: %s" % (name, error))
            log()
            self.summary.lines.append("%-50s %9s  %s" % (name, "broke off", error))
            self.summary.figures.append({"figure": name, "value": None, "target": None,
                                         "verdict": "MISSED", "detail": str(error)})

    def requests_part(self, paths):
        if "requests" in self.parts:
            if "plain/engine connect" in paths:
                engine, v2ray = (paths["plain/engine connect"]["client"],
                                 paths["plain/v2ray connect"]["client"])
            else:
                engine = self.start_engine("engine-plain", "plain")
                v2ray = self.start_v2ray_plain("v2ray-plain")
            self.run_requests(engine, v2ray)

    def ttfb_part(self, paths):
        if "ttfb" in self.parts:
            if "trojan/engine" in paths:
                clients = {name: paths["trojan/" + name]["client"]
                           for name in ("engine", "v2ray", "trojan client")}
            else:
                clients = {"engine": self.start_engine("engine-trojan", "trojan"),
                           "v2ray": self.start_v2ray_trojan("v2ray-trojan"),
                           "trojan client": self.start_trojan_client("trojan-client")}
            self.run_ttfb(clients)

    def finish(self, load_start):
        load_end = load_average()
        log("== Summary: ratios of figures from this run (%d cores, shared; load average %s at"
            " the start, %s at the end)" % (os.cpu_count(), load_start, load_end))
        for line in self.summary.lines:
            log("   " + line)
        missed = sum(1 for f in self.summary.figures if f["verdict"] == "MISSED")
        log("   %d of %d targets missed" % (missed, sum(1 for f in self.summary.figures
                                                         if f["verdict"] is not None)))
        if self.options.json:
            with open(self.options.json, "w") as f:
                json.dump({"load_average": {"start": load_start, "end": load_end},
                           "cores": os.cpu_count(), "size_bytes": self.size,
                           "rounds": self.options.rounds, "summary": self.summary.figures,
                           "figures": self.results}, f, indent=2, default=str)

    def close(self):
        self.processes.stop_all()
        self.far.remove()
        shutil.rmtree(self.work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(
        description="The engine's benchmarks against its peers (bench/README.md).")
    parser.add_argument("build_dir", help="a built tree (Release for figures worth reading)")
    parser.add_argument("--only", default=",".join(ALL_PARTS),
                        help="comma-separated parts: " + ",".join(ALL_PARTS))
    parser.add_argument("--size", type=float, default=1.0, help="download size in GiB")
    parser.add_argument("--rounds", type=int, default=3, help="interleaved download rounds")
    parser.add_argument("--minutes", type=float, default=10, help="length of the soak")
    parser.add_argument("--tunnels", type=int, default=10000,
                        help="concurrent tunnels of the 10k part")
    parser.add_argument("--json", help="write every figure to this file as well")
    options = parser.parse_args()
    options.parts = [p for p in options.only.split(",") if p]
    unknown = set(options.parts) - set(ALL_PARTS)
    if unknown:
        parser.error("unknown parts: " + ", ".join(sorted(unknown)))
    if os.geteuid() != 0:
        parser.error("the far side's network namespace needs root")
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                 "ALL_PROXY", "no_proxy", "NO_PROXY"):
        os.environ.pop(name, None)
    # 10 000 tunnels are up to 60 000 descriptors in the engine and 10 000 here and in the sink;
    # every process started here inherits the limit.
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    wanted = 65536 if hard == resource.RLIM_INFINITY else min(hard, 65536)
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (65536, 65536))
    except (ValueError, OSError):
        # Raising the hard limit needs CAP_SYS_RESOURCE, which a container may withhold.
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))

    def stop_on_signal(number, _frame):
        raise SystemExit(128 + number)

    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, stop_on_signal)

    bench = Bench(options)
    try:
        bench.run()
    except BenchError as error:
        print("engine_bench: %s" % error, file=sys.stderr)
        return 1
    finally:
        bench.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
