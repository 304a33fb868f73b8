#!/usr/bin/env python3
"""A stand-in for the client's side of orvan-capture-helper, for the helper's tests.

It starts the helper the way the client does (one end of a SOCK_SEQPACKET socket pair as the
helper's standard input, no arguments), sends the request, takes the reply and the device's
descriptor, and prints one JSON line with what it got. Options bend one of those steps
the way a wrong caller would. Then it follows commands on its standard input:

  packet A reads packets from the device until one goes to address A (2 s at most; the
           kernel's own IPv6 housekeeping comes through as well) and prints its IP version
           and destination
  close    closes the device and the socket, waits for the helper and prints its exit
           status, and ends

Ending its input ends it too, as "close" does.
"""
import argparse
import fcntl
import json
import os
import select
import socket
import sys
import time

REQUEST = b"open-capture 1\n"
TUNGETIFF = 0x800454D2


def parse_reply(data):
    fields = {}
    for line in data.decode("utf-8", "replace").splitlines():
        key, _, value = line.partition("=")
        fields[key] = value
    return fields


def device_name(descriptor):
    request = fcntl.ioctl(descriptor, TUNGETIFF, bytes(40))
    return request[:16].split(b"\0", 1)[0].decode()


def read_packet_to(device, address):
    deadline = time.monotonic() + 2
    seen = []
    while time.monotonic() < deadline:
        ready, _, _ = select.select([device], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            break
        packet = os.read(device, 65536)
        version = packet[0] >> 4
        if version == 4:
            destination = socket.inet_ntop(socket.AF_INET, packet[16:20])
        elif version == 6:
            destination = socket.inet_ntop(socket.AF_INET6, packet[24:40])
        else:
            destination = None
        if destination == address:
            return {"version": version, "destination": destination}
        seen.append(destination)
    return {"version": None, "seen": seen}


def start_helper(options, helper_end, errors_write):
    """Forks and execs the helper with helper_end as its input; returns its pid."""
    if options.socket == "foreign":
        # The helper's parent is an intermediate process, not the one that made the pair.
        middle = os.fork()
        if middle == 0:
            pid = start_plain(options, helper_end, errors_write)
            _, status = os.waitpid(pid, 0)
            os._exit(os.waitstatus_to_exitcode(status))
        return middle
    return start_plain(options, helper_end, errors_write)


def start_plain(options, helper_end, errors_write):
    pid = os.fork()
    if pid == 0:
        os.dup2(helper_end, 0)
        os.dup2(errors_write, 2)
        if options.uid is not None:
            os.setgroups([])
            os.setgid(options.uid)
            os.setuid(options.uid)
        environment = dict(item.split("=", 1) for item in options.env)
        os.execve(options.helper, [options.helper] + options.arg, environment)
    return pid


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--helper", required=True)
    parser.add_argument("--socket", choices=["seqpacket", "stream", "pipe", "foreign"],
                        default="seqpacket")
    parser.add_argument("--request", default=REQUEST.decode())
    parser.add_argument("--no-request", action="store_true")
    parser.add_argument("--arg", action="append", default=[])
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("--uid", type=int)
    options = parser.parse_args()

    if options.socket == "pipe":
        helper_end, mine = os.pipe()
        own = None
    else:
        kind = socket.SOCK_STREAM if options.socket == "stream" else socket.SOCK_SEQPACKET
        own, theirs = socket.socketpair(socket.AF_UNIX, kind)
        helper_end = theirs.detach()
    errors_read, errors_write = os.pipe()
    helper = start_helper(options, helper_end, errors_write)
    os.close(helper_end)
    os.close(errors_write)

    reply, device = {}, None
    if own is not None:
        if not options.no_request:
            try:
                own.send(options.request.encode())
            except OSError:
                pass
        else:
            own.shutdown(socket.SHUT_WR)
        ready, _, _ = select.select([own], [], [], 15)
        if ready:
            try:
                data, descriptors, _, _ = socket.recv_fds(own, 4096, 1)
                reply = parse_reply(data)
                device = descriptors[0] if descriptors else None
            except OSError:
                pass  # the helper left without reading what was sent

    result = {"client": os.getpid(), "helper": helper, "reply": reply,
              "device": device_name(device) if device is not None else None}
    if device is None:
        # Nothing to hold: wait for the helper and say how it ended.
        _, status = os.waitpid(helper, 0)
        result["exit"] = os.waitstatus_to_exitcode(status)
        result["stderr"] = os.read(errors_read, 4096).decode("utf-8", "replace")
        print(json.dumps(result), flush=True)
        return
    print(json.dumps(result), flush=True)

    for line in sys.stdin:
        command, _, argument = line.strip().partition(" ")
        if command == "packet":
            print(json.dumps(read_packet_to(device, argument)), flush=True)
        elif command == "close":
            break
    os.close(device)
    own.close()
    try:
        _, status = os.waitpid(helper, 0)
        ended = os.waitstatus_to_exitcode(status)
    except ChildProcessError:
        ended = None
    try:
        print(json.dumps({"exit": ended}), flush=True)
    except BrokenPipeError:
        pass  # the test is done with us


if __name__ == "__main__":
    main()
