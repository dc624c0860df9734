#!/usr/bin/python3
"""A TCP relay on 127.0.0.1 that makes a local server look far away.

Start:   /usr/bin/python3 delay_relay.py --target-port N [--delay-ms 25] [--port N]
                                         [--report-connections]
The first line on stdout is "PORT <n>" (port 0, the default, picks a free
one); with --report-connections a line "ACCEPTED" follows for every
connection accepted (whoever starts the relay must then read them). Every connection to that port is relayed to 127.0.0.1:<target-port>;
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


async def pass_on(reader, writer, delay, not_before):
    """Copies reader to writer, each chunk delay seconds late (and never
    before not_before); an end of stream is passed on the same way."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    sender = asyncio.ensure_future(deliver())
    try:
        while True:
            data = await reader.read(65536)
            await queue.put((max(loop.time() + delay, not_before), data))
            if not data:
                break
        await sender
    finally:
        if not sender.done():
            sender.cancel()
        elif not sender.cancelled():
            sender.exception()


async def relay(client_reader, client_writer, target_port, delay, report):
    if report:
        sys.stdout.write("ACCEPTED\n")
        sys.stdout.flush()
    loop = asyncio.get_running_loop()
    accepted = loop.time()
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
    except OSError:
        client_writer.close()
        return
    directions = [
        asyncio.ensure_future(pass_on(client_reader, server_writer, delay, accepted + 3 * delay)),
        asyncio.ensure_future(pass_on(server_reader, client_writer, delay, 0.0))]
    try:
        # A reset on one side ends the other side too.
        done, pending = await asyncio.wait(directions, return_when=asyncio.FIRST_EXCEPTION)
        for task in pending:
            task.cancel()
        for task in done:
            if not task.cancelled():
                task.exception()
    finally:
        for writer in (client_writer, server_writer):
            writer.close()


def quiet_about_hang_ups(loop, context):
    """Clients end their connections at any moment (a run is shut down in the
    middle of its transfers): that is no error worth a traceback."""
    if isinstance(context.get("exception"), (ConnectionError, OSError)):
        return
    if context.get("message", "").startswith("Task was destroyed but it is pending"):
        return
    loop.default_exception_handler(context)


async def serve(args):
    asyncio.get_running_loop().set_exception_handler(quiet_about_hang_ups)
    delay = max(0, args.delay_ms) / 1000.0
    server = await asyncio.start_server(
        lambda r, w: relay(r, w, args.target_port, delay, args.report_connections), "127.0.0.1",
        args.port, backlog=1024)
    port = server.sockets[0].getsockname()[1]
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    async with server:
        await server.serve_forever()


def main():
    ap = argparse.ArgumentParser(description="Delaying TCP relay")
    ap.add_argument("--target-port", type=int, required=True)
    ap.add_argument("--delay-ms", type=int, default=25)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--report-connections", action="store_true")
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
