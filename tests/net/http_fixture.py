#!/usr/bin/python3
"""Scripted HTTP(S) server for the network tests.

Listens on 127.0.0.1 on a free port, prints "PORT <n>" and serves until its
standard input is closed. Routes:

  /echo                 the raw request head (request line and header lines)
  /reply?s=&h=&b=&z=    status s (default 200), one header line per h, body
                        from hex b, compressed with z=gzip|deflate
  /redirect/first       302 to /redirect/second, declares charset=iso-8859-1
  /redirect/second      302 to the absolute URL of /redirect/final
  /redirect/final       200, no Content-Type, body "caf\xe9" (latin-1)
  /set-cookie           sets the cookie token=xyz123
  /silent               reads the request and never answers
  CONNECT host:port     acts as a tunnelling proxy; the 200 reply carries the
                        Proxy-Authorization it received as X-Seen-Proxy-Auth

Options: --tls CERT KEY serves HTTPS with that certificate.
"""

import argparse
import gzip
import http
import os
import socket
import ssl
import sys
import threading
import urllib.parse
import zlib


def reply(conn, status, header_lines, body):
    phrase = http.HTTPStatus(status).phrase
    head = ["HTTP/1.1 %d %s" % (status, phrase)] + list(header_lines)
    head.append("Content-Length: %d" % len(body))
    head.append("Connection: close")
    conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    return data[: data.index(b"\r\n\r\n") + 2]


def serve_reply(conn, query):
    status = int(query.get("s", ["200"])[0])
    lines = query.get("h", [])
    body = bytes.fromhex(query.get("b", [""])[0])
    coding = query.get("z", [""])[0]
    if coding == "gzip":
        body = gzip.compress(body)
        lines = lines + ["Content-Encoding: gzip"]
    elif coding == "deflate":
        body = zlib.compress(body)
        lines = lines + ["Content-Encoding: deflate"]
    reply(conn, status, lines, body)


def pipe(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def tunnel(conn, head, target):
    auth = ""
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"proxy-authorization":
            auth = value.strip().decode("latin-1")
    host, _, port = target.rpartition(":")
    if host != "127.0.0.1":
        # Test traffic never leaves this machine.
        reply(conn, 403, [], b"")
        return
    upstream = socket.create_connection((host, int(port)), timeout=10)
    upstream.settimeout(None)
    conn.sendall(("HTTP/1.1 200 Connection established\r\n"
                  "X-Seen-Proxy-Auth: %s\r\n\r\n" % auth).encode("latin-1"))
    back = threading.Thread(target=pipe, args=(upstream, conn), daemon=True)
    back.start()
    pipe(conn, upstream)
    back.join(30)
    upstream.close()


def handle(conn, port):
    try:
        head = read_head(conn)
        if head is None:
            return
        method, target = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")[:2]
        if method == "CONNECT":
            tunnel(conn, head, target)
            return
        url = urllib.parse.urlsplit(target)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        path = url.path
        if path == "/echo":
            reply(conn, 200, ["Content-Type: text/plain; charset=utf-8"], head)
        elif path == "/reply":
            serve_reply(conn, query)
        elif path == "/redirect/first":
            reply(conn, 302, ["Location: /redirect/second",
                              "Content-Type: text/html; charset=iso-8859-1"], b"")
        elif path == "/redirect/second":
            reply(conn, 302, ["Location: http://127.0.0.1:%d/redirect/final" % port], b"")
        elif path == "/redirect/final":
            reply(conn, 200, [], "café".encode("latin-1"))
        elif path == "/set-cookie":
            reply(conn, 200, ["Set-Cookie: token=xyz123; Path=/",
                              "Content-Type: text/plain"], b"ok")
        elif path == "/silent":
            # Hold the connection open without a byte until the client gives up.
            conn.settimeout(120)
            while conn.recv(4096):
                pass
        else:
            reply(conn, 404, ["Content-Type: text/plain"], b"no such route")
    except (OSError, ValueError, IndexError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def accept_loop(listener, port, tls):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_one, args=(conn, port, tls), daemon=True).start()


def serve_one(conn, port, tls):
    if tls is not None:
        try:
            conn.settimeout(10)
            conn = tls.wrap_socket(conn, server_side=True)
            conn.settimeout(None)
        except (OSError, ssl.SSLError):
            conn.close()
            return
    handle(conn, port)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()

    tls = None
    if args.tls:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls[0], args.tls[1])

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    port = listener.getsockname()[1]
    threading.Thread(target=accept_loop, args=(listener, port, tls), daemon=True).start()
    print("PORT %d" % port, flush=True)

    # The test owns our standard input: when it closes it (or dies), stop.
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
