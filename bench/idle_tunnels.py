#!/usr/bin/env python3
"""Opens idle CONNECT tunnels through an HTTP proxy and holds them.

usage: idle_tunnels.py PROXY_PORT COUNT [HOLD_SECONDS]

The tunnels lead to a sink in this same process that accepts every connection and never
reads or writes, so the proxy holds each tunnel with no byte in flight. Once every tunnel
has its "200" reply and the sink has accepted as many connections, prints
"held <tunnels> accepted <connections>" and holds them until killed or HOLD_SECONDS pass
(120 by default, so a forgotten run still ends). With COUNT tunnels up it is the proxy's
memory for idle tunnels that the caller measures.
"""
import socket
import sys
import threading
import time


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
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    proxy_port = int(sys.argv[1])
    count = int(sys.argv[2])
    hold_seconds = float(sys.argv[3]) if len(sys.argv) == 4 else 120.0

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
            tunnels.append(open_tunnel(proxy_port, request))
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
