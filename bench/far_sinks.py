#!/usr/bin/env python3
"""The far side's sinks for the tunnel figures, run inside the benchmark's network namespace.

usage: far_sinks.py ADDRESS HOLD_PORT ECHO_PORT STATUS_FILE

- HOLD_PORT accepts connections and never writes: a tunnel to it carries no byte, so what a
  proxy holds for it is what an idle tunnel costs. It reads only to notice the close.
- ECHO_PORT answers every line with the same line, so a client can tell that its own bytes
  came back through the tunnel and not someone else's.

STATUS_FILE is rewritten (atomically) with "<accepted> <open>" for the hold port whenever
those change, so the caller knows when every tunnel reached the far side.
"""
import asyncio
import os
import sys


class HoldCounter:
    def __init__(self, path):
        self.path = path
        self.accepted = 0
        self.open = 0
        self.written = None

    def write(self):
        state = (self.accepted, self.open)
        if state == self.written:
            return
        temporary = self.path + ".tmp"
        with open(temporary, "w") as out:
            out.write("%d %d\n" % state)
        os.replace(temporary, self.path)
        self.written = state


async def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    address, hold_port, echo_port, status_path = sys.argv[1:]
    counter = HoldCounter(status_path)
    counter.write()

    async def hold(reader, writer):
        counter.accepted += 1
        counter.open += 1
        try:
            while await reader.read(65536):
                pass
        except OSError:
            pass
        finally:
            counter.open -= 1
            writer.close()

    async def echo(reader, writer):
        try:
            while line := await reader.readline():
                writer.write(line)
                await writer.drain()
        except OSError:
            pass
        finally:
            writer.close()

    hold_server = await asyncio.start_server(hold, address, int(hold_port), backlog=4096)
    echo_server = await asyncio.start_server(echo, address, int(echo_port), backlog=4096)
    async with hold_server, echo_server:
        while True:
            counter.write()
            await asyncio.sleep(0.05)


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
