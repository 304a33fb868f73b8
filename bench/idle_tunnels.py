#!/usr/bin/env python3
"""Opens idle tunnels through a proxy and holds them.

usage: idle_tunnels.py [--socks5] PROXY_PORT COUNT [HOLD_SECONDS]

By default the tunnels are HTTP CONNECT tunnels; with --socks5 they are SOCKS5 CONNECT
requests (no authentication, IPv4 address) instead, for clients that offer only SOCKS5.

The tunnels lead to a sink in this same process that accepts every connection and never
reads or writes, so the proxy holds each tunnel with no byte in flight. Once every tunnel
has its "200" reply and the sink has accepted as many connections, prints
"held <tunnels> accepted <connections>" and holds them until killed or HOLD_SECONDS pass
(120 by default, so a forgotten run still ends). With COUNT tunnels up it is the proxy's
memory for idle tunnels that the caller measures.
"""
import socket
import struct
import sys
import threading
import time


def recv_exactly(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise ConnectionError("the proxy closed the connection during the SOCKS5 exchange")
        data += chunk
    return data


def open_socks5_tunnel(proxy_port, sink_port):
    conn = socket.create_connection(("127.0.0.1", proxy_port), timeout=10)
    conn.sendall(b"\x05\x01\x00")
    if recv_exactly(conn, 2) != b"\x05\x00":
        raise ConnectionError("the proxy refused SOCKS5 without authentication")
    conn.sendall(b"\x05\x01\x00\x01" + socket.inet_aton("127.0.0.1") +
                 struct.pack("!H", sink_port))
    head = recv_exactly(conn, 4)
    if head[1] != 0:
        raise ConnectionError("the proxy answered SOCKS5 status %d" % head[1])
    if head[3] == 1:
        recv_exactly(conn, 4 + 2)
    elif head[3] == 4:
        recv_exactly(conn, 16 + 2)
    elif head[3] == 3:
        recv_exactly(conn, recv_exactly(conn, 1)[0] + 2)
    else:
        raise ConnectionError("bad address type %d in the SOCKS5 reply" % head[3])
    return conn


def open_tunnel(proxy_port, request):
    conn = socket.create_connection(("127.0.0.1", proxy_port), timeout=10)
    head = b""
    conn.sendall(request)
    while b"\r\n\r\n" not in head:
        chunk = conn.recv(4096)
        if not chunk:
            raise ConnectionError("the proxy closed the tunnel before its reply")
        head += chunk
        if len(head) > 65536:
            raise ConnectionError("no end of the reply head")
    status = head.split(b"\r\n", 1)[0]
    parts = status.split()
    if len(parts) < 2 or parts[1] != b"200":
        raise ConnectionError("the proxy answered " + status.decode("latin-1"))
    return conn


def main():
    args = sys.argv[1:]
    socks5 = "--socks5" in args
    args = [arg for arg in args if arg != "--socks5"]
    if len(args) not in (2, 3):
        sys.exit(__doc__)
    proxy_port = int(args[0])
    count = int(args[1])
    hold_seconds = float(args[2]) if len(args) == 3 else 120.0

    sink = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sink.bind(("127.0.0.1", 0))
    sink.listen(4096)
    sink_port = sink.getsockname()[1]

    accepted = []

    def accept_all():
        while True:
            try:
                conn, _ = sink.accept()
            except OSError:
                return
            accepted.append(conn)

    threading.Thread(target=accept_all, daemon=True).start()

    request = ("CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" %
               (sink_port, sink_port)).encode()
    tunnels = []
    try:
        for _ in range(count):
            if socks5:
                tunnel = open_socks5_tunnel(proxy_port, sink_port)
            else:
                tunnel = open_tunnel(proxy_port, request)
            tunnels.append(tunnel)
    except OSError as error:
        print("failed after %d tunnels: %s" % (len(tunnels), error), flush=True)
        sys.exit(1)

    # A proxy may answer before its own connection is up; the figure counts only tunnels
    # that reach the sink.
    deadline = time.monotonic() + 10
    while len(accepted) < count and time.monotonic() < deadline:
        time.sleep(0.05)
    print("held %d accepted %d" % (len(tunnels), len(accepted)), flush=True)

    time.sleep(hold_seconds)


if __name__ == "__main__":
    main()
