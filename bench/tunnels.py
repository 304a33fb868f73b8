"""Tunnels through a proxy under test: one at a time (HTTP CONNECT or SOCKS5) for the idle
figures, and thousands at once that each echo their own line."""
import asyncio
import os
import socket
import struct

from bench_support import BenchError


def open_tunnel(proxy_port, socks, address, port, timeout=10):
    """A tunnel through the proxy on 127.0.0.1:PROXY_PORT to ADDRESS:PORT, once the proxy has
    answered that it is up."""
    conn = socket.create_connection(("127.0.0.1", proxy_port), timeout=timeout)
    try:
        if socks:
            conn.sendall(b"\x05\x01\x00")
            if recv_exactly(conn, 2) != b"\x05\x00":
                raise BenchError("SOCKS5 without authentication refused")
            conn.sendall(b"\x05\x01\x00\x01" + socket.inet_aton(address) +
                         struct.pack("!H", port))
            head = recv_exactly(conn, 4)
            if head[1] != 0:
                raise BenchError("SOCKS5 status %d" % head[1])
            recv_exactly(conn, {1: 6, 4: 18}.get(head[3], 0) or recv_exactly(conn, 1)[0] + 2)
        else:
            conn.sendall(b"CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\n\r\n" %
                         ((address.encode(), port) * 2))
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    raise BenchError("the proxy closed the tunnel before its reply")
                head += chunk
            if head.split()[1] != b"200":
                raise BenchError("the proxy answered %r" % head.split(b"\r\n")[0])
    except BaseException:
        conn.close()
        raise
    return conn


def recv_exactly(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise BenchError("the proxy closed the connection during the SOCKS5 exchange")
        data += chunk
    return data


async def ten_thousand(proxy_port, far_address, echo_port, count, read_engine):
    """Opens COUNT CONNECT tunnels to the echo sink, all at once held open; then every one
    sends its own line and checks that the same line comes back. READ_ENGINE is called once
    every tunnel is open and has echoed."""
    opening = asyncio.Semaphore(256)
    request = b"CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (
        (far_address.encode(), echo_port) * 2)
    all_open = asyncio.Event()
    opened = 0
    state = {"failures": 0, "first_failure": None, "echoed": 0, "opened": 0}

    def fail(error):
        state["failures"] += 1
        if state["first_failure"] is None:
            state["first_failure"] = repr(error)

    async def one(index):
        nonlocal opened
        writer = None
        try:
            async with opening:
                reader, writer = await asyncio.wait_for(
                    asyncio.open_connection("127.0.0.1", proxy_port), 30)
                writer.write(request)
                head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 30)
                if head.split()[1] != b"200":
                    raise BenchError("answered %r" % head.split(b"\r\n")[0])
        except Exception as error:
            fail(error)
            opened += 1
            if opened == count:
                all_open.set()
            if writer:
                writer.close()
            return None
        opened += 1
        state["opened"] += 1
        if opened == count:
            all_open.set()
        await all_open.wait()
        try:
            line = b"tunnel %d of %d says %s\n" % (index, count, os.urandom(8).hex().encode())
            writer.write(line)
            answer = await asyncio.wait_for(reader.readline(), 60)
            if answer != line:
                raise BenchError("tunnel %d got %r back" % (index, answer[:60]))
            state["echoed"] += 1
        except Exception as error:
            fail(error)
            writer.close()
            return None
        return writer

    writers = await asyncio.gather(*(one(i) for i in range(count)))
    reading = read_engine()
    for writer in writers:
        if writer:
            writer.close()
    await asyncio.sleep(0.5)
    return dict(state, opened=state["opened"], reading=reading)
