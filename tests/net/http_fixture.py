#!/usr/bin/python3
"""Scripted HTTP(S) server for the network tests.

Listens on 127.0.0.1 on a free port, prints "PORT <n>" and serves until its
standard input is closed. Connections are numbered as they are accepted.
Complete replies keep the connection open for the next request (unless the
client asks to close it); streamed, broken and tunnelled ones close it.
Routes:

  /conn?close=1&delay_ms=
                        "conn=<number> port=<client port> request=<n-th on
                        this connection> resumed=<1 when the TLS session was
                        resumed, else 0>"; close=1 closes the connection
                        after, delay_ms waits before answering
  /stats                "accepted=<connections so far> open=<open now,
                        this one not counted> peak=<most open at once>"
  /echo                 the raw request head (request line and header lines)
  /reply?s=&h=&b=&z=    status s (default 200), one header line per h, body
                        from hex b, compressed with z=gzip|deflate
  /redirect/first       302 to /redirect/second, declares charset=iso-8859-1
  /redirect/second      302 to the absolute URL of /redirect/final
  /redirect/final       200, no Content-Type, body "caf\xe9" (latin-1)
  /redirect/loop        302 to itself, for ever
  /redirect/count?n=    n redirects in a row, then 200 with the body "done"
  /redirect/ftp         302 to an ftp:// URL on 127.0.0.1
  /redirect/charset?final=none|utf8|gbk|lower
                        302 that declares charset=iso-8859-1, to a final
                        reply with the text CHARSET_TEXT and no Content-Type,
                        charset=utf-8, charset=gbk or (lower) lower-case
                        header names (location, content-type)
  /bytes?n=&z=          n bytes of "a" with Content-Length, gzip with z=gzip
  /cut?b=&z=&members=&cut=&keep=&flip=&frame=length|close|chunked
                        body from hex b compressed with z=gzip|deflate|raw
                        (raw: deflate without the zlib wrapping), members
                        times over (default once: gzip allows several
                        members, deflate ends with its first), its last
                        cut bytes dropped (or all but the first keep), the
                        byte at flip (negative: from the end) inverted, then
                        framed completely: a
                        matching Content-Length, the connection's end, or
                        chunks with their last chunk. Only the compressed
                        data itself is broken.
  /short?b=&z=&declared=
                        Content-Length declared, then the (compressed) body
                        from hex b, which is shorter, and the connection's end
  /endless?chunk=&delay_ms=
                        chunked body that never ends (until the client goes
                        away or MAX_STREAM_SECONDS pass)
  /endless-headers      header lines that never end
  /stall-mid-body?n=    headers and the first n bytes (default 1000) of a
                        body of at least 100000, then silence
  /reset                headers and part of the body, then a TCP reset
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
import struct
import sys
import threading
import time
import urllib.parse
import zlib

# Endless replies stop by themselves after this long.
MAX_STREAM_SECONDS = 60
CHARSET_TEXT = "café 关键词建议"


class Exchange:
    """One request on a connection, and whether the connection stays open."""

    def __init__(self, conn, head, number, serial, peer_port):
        self.conn = conn
        self.head = head
        self.number = number
        self.serial = serial
        self.peer_port = peer_port
        self.keep_alive = wants_keep_alive(head)

    def sendall(self, data):
        self.conn.sendall(data)


def wants_keep_alive(head):
    lines = head.split(b"\r\n")
    if not lines[0].endswith(b"HTTP/1.1"):
        return False
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"connection" and value.strip().lower() == b"close":
            return False
    return True


def reply(ex, status, header_lines, body):
    phrase = http.HTTPStatus(status).phrase
    head = ["HTTP/1.1 %d %s" % (status, phrase)] + list(header_lines)
    head.append("Content-Length: %d" % len(body))
    if not ex.keep_alive:
        head.append("Connection: close")
    ex.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)


def read_head(conn, pending):
    """Returns (head, bytes after it), or (None, b"") when the client is gone."""
    data = pending
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    end = data.index(b"\r\n\r\n")
    return data[: end + 2], data[end + 4:]


def serve_reply(ex, query):
    status = int(query.get("s", ["200"])[0])
    lines = query.get("h", [])
    body = bytes.fromhex(query.get("b", [""])[0])
    coding = query.get("z", [""])[0]
    if coding in ("gzip", "deflate"):
        body = compressed(body, coding)
        lines = lines + ["Content-Encoding: %s" % coding]
    reply(ex, status, lines, body)


def send_head(conn, status, header_lines):
    phrase = http.HTTPStatus(status).phrase
    head = ["HTTP/1.1 %d %s" % (status, phrase)] + list(header_lines)
    conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode("utf-8"))


def compressed(body, coding):
    if coding == "gzip":
        return gzip.compress(body)
    if coding == "deflate":
        return zlib.compress(body)
    if coding == "raw":
        packer = zlib.compressobj(wbits=-15)
        return packer.compress(body) + packer.flush()
    return body


def serve_cut(ex, query):
    coding = query.get("z", ["gzip"])[0]
    members = int(query.get("members", ["1"])[0])
    body = compressed(bytes.fromhex(query.get("b", [""])[0]), coding) * members
    cut = int(query.get("cut", ["0"])[0])
    if cut:
        body = body[:-cut]
    if query.get("keep", [""])[0]:
        body = body[:int(query["keep"][0])]
    if query.get("flip", [""])[0]:
        at = int(query["flip"][0])
        body = body[:at] + bytes([body[at] ^ 0xFF]) + (body[at + 1:] if at != -1 else b"")
    lines = ["Content-Type: text/plain; charset=utf-8",
             "Content-Encoding: %s" % ("deflate" if coding == "raw" else coding)]
    frame = query.get("frame", ["length"])[0]
    if frame == "length":
        reply(ex, 200, lines, body)
        return
    ex.keep_alive = False
    if frame == "chunked":
        send_head(ex.conn, 200, lines + ["Transfer-Encoding: chunked"])
        ex.sendall(b"%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n")
    else:
        send_head(ex.conn, 200, lines + ["Connection: close"])
        ex.sendall(body)


def serve_short(ex, query):
    coding = query.get("z", [""])[0]
    body = compressed(bytes.fromhex(query.get("b", [""])[0]), coding)
    lines = ["Content-Type: text/plain; charset=utf-8",
             "Content-Length: %s" % query.get("declared", ["0"])[0], "Connection: close"]
    if coding:
        lines.append("Content-Encoding: %s" % coding)
    ex.keep_alive = False
    send_head(ex.conn, 200, lines)
    ex.sendall(body)


def serve_bytes(ex, query):
    body = b"a" * int(query.get("n", ["0"])[0])
    lines = ["Content-Type: text/plain; charset=utf-8"]
    if query.get("z", [""])[0] == "gzip":
        body = gzip.compress(body)
        lines.append("Content-Encoding: gzip")
    reply(ex, 200, lines, body)


def serve_endless(conn, query):
    size = int(query.get("chunk", ["65536"])[0])
    delay = int(query.get("delay_ms", ["0"])[0]) / 1000.0
    send_head(conn, 200, ["Content-Type: text/plain; charset=utf-8",
                          "Transfer-Encoding: chunked"])
    chunk = b"%x\r\n" % size + b"a" * size + b"\r\n"
    end = time.monotonic() + MAX_STREAM_SECONDS
    while time.monotonic() < end:
        conn.sendall(chunk)
        if delay:
            time.sleep(delay)


def serve_endless_headers(conn):
    conn.sendall(b"HTTP/1.1 200 OK\r\n")
    end = time.monotonic() + MAX_STREAM_SECONDS
    n = 0
    while time.monotonic() < end:
        conn.sendall(b"X-Pad-%d: %s\r\n" % (n, b"p" * 1000))
        n += 1


def serve_partial_body(conn, then_reset, sent=1000):
    send_head(conn, 200, ["Content-Type: text/plain; charset=utf-8",
                          "Content-Length: %d" % max(100000, 2 * sent)])
    conn.sendall(b"a" * sent)
    if then_reset:
        # Linger with a zero time-out: close() sends RST instead of FIN.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return
    hold_silently(conn)


def hold_silently(conn):
    # Keep the connection open without a byte until the client gives up.
    conn.settimeout(120)
    while conn.recv(4096):
        pass


def serve_charset_redirect(ex, query):
    final = query.get("final", ["none"])[0]
    location = "location" if final == "lower" else "Location"
    reply(ex, 302, ["%s: /redirect/charset-final?final=%s" % (location, final),
                    "Content-Type: text/html; charset=iso-8859-1"], b"")


def serve_charset_final(ex, query):
    final = query.get("final", ["none"])[0]
    body = CHARSET_TEXT.encode("gbk" if final == "gbk" else "utf-8")
    lines = {
        "none": [],
        "utf8": ["Content-Type: text/plain; charset=utf-8"],
        "gbk": ["Content-Type: text/plain; charset=gbk"],
        "lower": ["content-type: text/plain; charset=utf-8"],
    }[final]
    reply(ex, 200, lines, body)


def serve_redirect_count(ex, query):
    n = int(query.get("n", ["0"])[0])
    if n > 0:
        reply(ex, 302, ["Location: /redirect/count?n=%d" % (n - 1)], b"")
    else:
        reply(ex, 200, ["Content-Type: text/plain"], b"done")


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


def tunnel(ex, target):
    auth = ""
    for line in ex.head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"proxy-authorization":
            auth = value.strip().decode("latin-1")
    host, _, port = target.rpartition(":")
    ex.keep_alive = False
    if host != "127.0.0.1":
        # Test traffic never leaves this machine.
        reply(ex, 403, [], b"")
        return
    conn = ex.conn
    upstream = socket.create_connection((host, int(port)), timeout=10)
    upstream.settimeout(None)
    conn.sendall(("HTTP/1.1 200 Connection established\r\n"
                  "X-Seen-Proxy-Auth: %s\r\n\r\n" % auth).encode("latin-1"))
    back = threading.Thread(target=pipe, args=(upstream, conn), daemon=True)
    back.start()
    pipe(conn, upstream)
    back.join(30)
    upstream.close()


class Connections:
    """Counts accepted and still open connections."""

    def __init__(self):
        self.lock = threading.Lock()
        self.accepted = 0
        self.open = 0
        self.peak = 0

    def opened(self):
        with self.lock:
            self.accepted += 1
            self.open += 1
            self.peak = max(self.peak, self.open)
            return self.accepted

    def closed(self):
        with self.lock:
            self.open -= 1

    def text(self):
        with self.lock:
            return "accepted=%d open=%d peak=%d" % (self.accepted, self.open - 1, self.peak)


CONNECTIONS = Connections()


def serve_conn(ex, query):
    if query.get("close", [""])[0] == "1":
        ex.keep_alive = False
    delay_ms = min(int(query.get("delay_ms", ["0"])[0] or 0), 10000)
    if delay_ms > 0:
        time.sleep(delay_ms / 1000.0)
    resumed = 1 if isinstance(ex.conn, ssl.SSLSocket) and ex.conn.session_reused else 0
    text = "conn=%d port=%d request=%d resumed=%d" % (ex.serial, ex.peer_port, ex.number, resumed)
    reply(ex, 200, ["Content-Type: text/plain"], text.encode("ascii"))


# Routes whose reply is complete and well formed; every other one ends the
# connection.
COMPLETE_ROUTES = {
    "/conn", "/stats", "/echo", "/reply", "/redirect/first", "/redirect/second", "/redirect/final",
    "/redirect/loop", "/redirect/count", "/redirect/ftp", "/redirect/charset",
    "/redirect/charset-final", "/bytes", "/set-cookie", "/cut",
}


def serve(ex, port):
    """Answers one request; returns whether the connection may carry another."""
    method, target = ex.head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")[:2]
    if method == "CONNECT":
        tunnel(ex, target)
        return False
    url = urllib.parse.urlsplit(target)
    query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
    path = url.path
    conn = ex.conn
    if path not in COMPLETE_ROUTES:
        ex.keep_alive = False
    if path == "/conn":
        serve_conn(ex, query)
    elif path == "/stats":
        reply(ex, 200, ["Content-Type: text/plain"], CONNECTIONS.text().encode("ascii"))
    elif path == "/echo":
        reply(ex, 200, ["Content-Type: text/plain; charset=utf-8"], ex.head)
    elif path == "/reply":
        serve_reply(ex, query)
    elif path == "/redirect/first":
        reply(ex, 302, ["Location: /redirect/second",
                        "Content-Type: text/html; charset=iso-8859-1"], b"")
    elif path == "/redirect/second":
        reply(ex, 302, ["Location: http://127.0.0.1:%d/redirect/final" % port], b"")
    elif path == "/redirect/final":
        reply(ex, 200, [], "café".encode("latin-1"))
    elif path == "/redirect/loop":
        reply(ex, 302, ["Location: /redirect/loop"], b"")
    elif path == "/redirect/count":
        serve_redirect_count(ex, query)
    elif path == "/redirect/ftp":
        reply(ex, 302, ["Location: ftp://127.0.0.1:%d/file" % port], b"")
    elif path == "/redirect/charset":
        serve_charset_redirect(ex, query)
    elif path == "/redirect/charset-final":
        serve_charset_final(ex, query)
    elif path == "/bytes":
        serve_bytes(ex, query)
    elif path == "/cut":
        serve_cut(ex, query)
    elif path == "/short":
        serve_short(ex, query)
    elif path == "/endless":
        serve_endless(conn, query)
    elif path == "/endless-headers":
        serve_endless_headers(conn)
    elif path == "/stall-mid-body":
        serve_partial_body(conn, then_reset=False, sent=int(query.get("n", ["1000"])[0]))
    elif path == "/reset":
        serve_partial_body(conn, then_reset=True)
    elif path == "/set-cookie":
        reply(ex, 200, ["Set-Cookie: token=xyz123; Path=/",
                        "Content-Type: text/plain"], b"ok")
    elif path == "/silent":
        hold_silently(conn)
    else:
        reply(ex, 404, ["Content-Type: text/plain"], b"no such route")
    return ex.keep_alive


def handle(conn, port, serial):
    try:
        peer_port = conn.getpeername()[1]
        pending = b""
        number = 0
        while True:
            head, pending = read_head(conn, pending)
            if head is None:
                return
            number += 1
            if not serve(Exchange(conn, head, number, serial, peer_port), port):
                return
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
        serial = CONNECTIONS.opened()
        threading.Thread(target=serve_one, args=(conn, port, tls, serial),
                         daemon=True).start()


def serve_one(conn, port, tls, serial):
    try:
        if tls is not None:
            try:
                conn.settimeout(10)
                conn = tls.wrap_socket(conn, server_side=True)
                conn.settimeout(None)
            except (OSError, ssl.SSLError):
                conn.close()
                return
        handle(conn, port, serial)
    finally:
        CONNECTIONS.closed()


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
