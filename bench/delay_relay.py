#!/usr/bin/python3
"""A TCP relay on 127.0.0.1 that makes a local server look far away.

Start:   /usr/bin/python3 delay_relay.py --target-port N [--delay-ms 25] [--port N]
                                         [--report-connections] [--listeners K]
The first line on stdout is "PORT <n>" (port 0, the default, picks a free
one). With --listeners K the relay listens on K ports, each a host of its
own to a client: lines "ALSO <n>" name the other K - 1 (free ports). With
--report-connections a line "ACCEPTED" follows for every connection
accepted (whoever starts the relay must then read them). Every connection
to those ports is relayed to 127.0.0.1:<target-port>;
bytes in either direction are held for delay-ms before they are passed on,
in order, so one round trip costs twice the delay. TLS passes through as it
is.

The connection's own handshake happens between the client and this relay on
the loopback interface, where it costs nothing. To charge it as a real
network would (one round trip before the client may send), the first bytes
of a connection reach the target no earlier than three delays after the
connection was accepted.

The relay leaves when its standard input closes.
"""

import argparse
import asyncio
import os
import sys
import threading

# Each piece of data is handed to the event loop's timer to be written
# delay seconds later. Protocol callbacks rather than streams and a task per
# direction: the relay stands in for a network, and on a 2-core machine its
# own CPU is taken from the client it measures.


class Side(asyncio.Protocol):
    """One end of a relayed connection. What it reads is written to its
    peer's end, delay seconds late (never before not_before), in order; an
    end of stream is passed on the same way. An end closes once both of its
    directions have ended (or its peer has gone); when one end is lost, the
    other is closed after what was already on its way, or at once when the
    loss was an error."""

    def __init__(self, loop, delay):
        self.loop = loop
        self.delay = delay
        self.not_before = 0.0
        self.last_due = 0.0
        self.transport = None
        self.peer = None
        self.early = []  # what came for this end before it was connected
        self.eof_in = False   # this end sent its end of stream
        self.eof_out = False  # the peer's end of stream was written here
        self.lost = False

    def connection_made(self, transport):
        self.transport = transport
        if self.peer.lost:
            transport.close()
            return
        early, self.early = self.early, None
        for item in early:
            self.write_late(item)

    def data_received(self, data):
        self.schedule(data)

    def eof_received(self):
        self.eof_in = True
        self.schedule(b"")
        self.close_if_ended()
        return True  # the other direction may still carry data

    def connection_lost(self, exc):
        self.lost = True
        if exc is not None:
            if self.peer.transport is not None:
                self.peer.transport.abort()
            return
        self.schedule(None)

    def close_if_ended(self):
        if self.eof_in and self.eof_out and self.transport is not None:
            self.transport.close()

    def schedule(self, item):
        due = max(self.loop.time() + self.delay, self.not_before, self.last_due + 1e-6)
        self.last_due = due
        self.loop.call_at(due, self.peer.write_late, item)

    def write_late(self, item):
        """item: data, b"" for an end of stream, None for a close."""
        if self.transport is None:
            if self.early is not None:
                self.early.append(item)
            return
        if self.transport.is_closing():
            return
        if item is None:
            self.transport.close()
        elif not item:
            self.eof_out = True
            if self.transport.can_write_eof():
                self.transport.write_eof()
            self.close_if_ended()
        else:
            self.transport.write(item)

    # A slow reader holds up the other side rather than filling memory.
    def pause_writing(self):
        if self.peer.transport is not None:
            self.peer.transport.pause_reading()

    def resume_writing(self):
        if self.peer.transport is not None and not self.peer.transport.is_closing():
            self.peer.transport.resume_reading()


class ClientSide(Side):
    def __init__(self, loop, delay, target_port, report):
        super().__init__(loop, delay)
        self.target_port = target_port
        self.report = report
        self.peer = Side(loop, delay)
        self.peer.peer = self

    def connection_made(self, transport):
        super().connection_made(transport)
        if self.report:
            sys.stdout.write("ACCEPTED\n")
            sys.stdout.flush()
        self.not_before = self.loop.time() + 3 * self.delay
        self.loop.create_task(self.connect())

    async def connect(self):
        try:
            await self.loop.create_connection(lambda: self.peer, "127.0.0.1", self.target_port)
        except OSError:
            if not self.transport.is_closing():
                self.transport.close()


def quiet_about_hang_ups(loop, context):
    """Clients end their connections at any moment (a run is shut down in the
    middle of its transfers): that is no error worth a traceback."""
    if isinstance(context.get("exception"), (ConnectionError, OSError)):
        return
    loop.default_exception_handler(context)


async def serve(args):
    loop = asyncio.get_running_loop()
    loop.set_exception_handler(quiet_about_hang_ups)
    delay = max(0, args.delay_ms) / 1000.0
    servers = []
    for i in range(max(1, args.listeners)):
        servers.append(await loop.create_server(
            lambda: ClientSide(loop, delay, args.target_port, args.report_connections), "127.0.0.1",
            args.port if i == 0 else 0, backlog=1024))
    ports = [server.sockets[0].getsockname()[1] for server in servers]
    sys.stdout.write("PORT %d\n" % ports[0])
    for port in ports[1:]:
        sys.stdout.write("ALSO %d\n" % port)
    sys.stdout.flush()
    await asyncio.gather(*(server.serve_forever() for server in servers))


def main():
    ap = argparse.ArgumentParser(description="Delaying TCP relay")
    ap.add_argument("--target-port", type=int, required=True)
    ap.add_argument("--delay-ms", type=int, default=25)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--report-connections", action="store_true")
    ap.add_argument("--listeners", type=int, default=1)
    args = ap.parse_args()

    # Whoever started us is gone once our standard input closes.
    def watch_stdin():
        while sys.stdin.buffer.read(4096):
            pass
        os._exit(0)
    threading.Thread(target=watch_stdin, daemon=True).start()

    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
