#!/usr/bin/env python3
"""Serves test images on 127.0.0.1 for the NetworkTextBrowser tests.

Prints "PORT <n>" once it listens, then "GET <path>" for every request, so the
test can count downloads. Exits when its standard input closes (the test
process went away). Every picture is made here, so nothing is read from disk.

  /red.png      30x60 red PNG
  /anim.gif     4x4 animated GIF, a red and a blue frame of 200 ms, looping
  /missing.png  404, with a green PNG as the body
  /notimage.png 200 with text that is no picture
  /style.css    a style sheet
  /slow.png     the red PNG, answered after 1.5 s
  /moved.png    302 to /red.png, keeping the query string
  /moved-missing.png  302 to /missing.png, keeping the query string
The query string is ignored, so tests make their URLs unique with one.
"""
import os
import struct
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def png(width, height, rgb):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def lzw_solid(index, count):
    # Minimum code size 2: clear = 4, end = 5, codes 3 bits wide. A clear code
    # before every pair of pixels keeps the table (and the width) from growing.
    codes = []
    for i in range(0, count, 2):
        codes.append(4)
        codes.extend([index] * min(2, count - i))
    codes.append(5)
    bits = 0
    nbits = 0
    out = bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += 3
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        part = data[i:i + 255]
        out.append(len(part))
        out += part
    return bytes(out) + b"\x00"


def animated_gif(width=4, height=4, delay_cs=20):
    palette = bytes([255, 0, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255])
    data = b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF1, 0, 0) + palette
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop forever
    for index in (0, 1):
        data += b"\x21\xF9\x04\x04" + struct.pack("<H", delay_cs) + b"\x00\x00"
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        data += b"\x02" + sub_blocks(lzw_solid(index, width * height))
    return data + b"\x3B"


RED_PNG = png(30, 60, (255, 0, 0))
ROUTES = {
    "/red.png": (200, "image/png", RED_PNG, 0),
    "/anim.gif": (200, "image/gif", animated_gif(), 0),
    # An error answer whose body is a picture all the same: it must not be shown.
    "/missing.png": (404, "image/png", png(8, 6, (0, 255, 0)), 0),
    "/notimage.png": (200, "image/png", b"this is no picture at all", 0),
    "/style.css": (200, "text/css", b"body { color: green; }", 0),
    "/slow.png": (200, "image/png", RED_PNG, 1.5),
}


# Redirects: path -> target path; the query string goes along.
REDIRECTS = {
    "/moved.png": "/red.png",
    "/moved-missing.png": "/missing.png",
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        print("GET " + self.path, flush=True)
        path, _, query = self.path.partition("?")
        if path in REDIRECTS:
            self.redirect(REDIRECTS[path] + ("?" + query if query else ""))
            return
        status, kind, body, delay = ROUTES.get(path, (404, "text/plain", b"unknown", 0))
        time.sleep(delay)
        try:
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client went away while we waited

    def redirect(self, location):
        body = b"moved"
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def exit_when_stdin_closes():
    sys.stdin.read()
    os._exit(0)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=exit_when_stdin_closes, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
