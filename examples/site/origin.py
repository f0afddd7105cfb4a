#!/usr/bin/env python3
"""The example origin site behind the proxy: one server on 127.0.0.1 that
answers by the Host header, so that the proxy's URL filter sees several
sites. It serves pages of a refused and of an allowed category, a ZIP and a
tar.gz each holding a small Windows executable, the EICAR test file (plain
and inside a ZIP), a form that posts, a gzip-encoded page naming its
request (/gzip), and, with --hostile, answers that break HTTP on purpose
(for the end-to-end tests and the soak): broken chunks, a body longer than
promised, a huge header, a reset and a stall.

    origin.py --port 18080 [--hostile [--stall-seconds S]] [--ready-file FILE]

The ready file receives the port once the server listens (port 0 picks a
free one).
"""

import argparse
import gzip
import hashlib
import html
import io
import socket
import socketserver
import sys
import tarfile
import threading
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# The EICAR test file, built from two halves so that no file of the tree
# holds the whole string.
EICAR = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$" + b"EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"


def tiny_executable():
    """A small file that starts like a Windows executable (MZ, PE header)."""
    dos = bytearray(128)
    dos[0:2] = b"MZ"
    dos[0x3C:0x40] = (128).to_bytes(4, "little")
    pe = b"PE\0\0" + (0x14C).to_bytes(2, "little") + bytes(18)
    return bytes(dos) + pe + b"xrsm example setup program\n" * 8


SETUP_EXE = tiny_executable()


def zip_of(name, data):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
        archive.writestr(info, data)
    return out.getvalue()


def tar_gz_of(name, data):
    # The gzip header carries a time of its own: a fixed one, so that every
    # process that builds the file (the site, the tests) builds the same bytes.
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=1704067200) as packed:
        with tarfile.open(fileobj=packed, mode="w", format=tarfile.USTAR_FORMAT) as archive:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 1704067200
            archive.addfile(info, io.BytesIO(data))
    return out.getvalue()


def big_body(size):
    """Deterministic bytes that do not look like any known file type."""
    block = hashlib.sha256(b"xrsm big download").digest() * 2048  # 64 KiB
    return (block * (size // len(block) + 1))[:size]


FILES = {
    "/files/big.bin": ("application/octet-stream", big_body(24 << 20)),
    "/files/setup.zip": ("application/zip", zip_of("setup.exe", SETUP_EXE)),
    "/files/setup.tar.gz": ("application/gzip", tar_gz_of("setup.exe", SETUP_EXE)),
    "/files/eicar.com": ("application/octet-stream", EICAR),
    "/files/eicar.zip": ("application/zip", zip_of("eicar.com", EICAR)),
}


def page(title, body):
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title></head>"
            "<body><h1>%s</h1>%s</body></html>" % (html.escape(title), html.escape(title), body)).encode()


def index(host):
    links = "".join('<li><a href="%s">%s</a></li>' % (path, path) for path in sorted(FILES))
    return page("Welcome to %s" % host,
                "<p>This page comes from the example origin site.</p>"
                "<ul>%s<li><a href=\"/form\">a form that posts</a></li></ul>" % links)


FORM = page("A form that posts",
            '<form method="post" action="/form">'
            '<label>Message <input name="message" value="hello"></label>'
            '<label>Card <input name="card" value=""></label>'
            '<button type="submit">Send</button></form>')


class Handler(BaseHTTPRequestHandler):
    server_version = "xrsm-example-origin/1"
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # quiet unless asked
        if self.server.verbose:
            sys.stderr.write("origin: %s\n" % (format % args))

    def host(self):
        return (self.headers.get("Host") or "localhost").split(":")[0].lower()

    def send(self, status, content_type, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        path = self.path.split("?")[0]
        if self.server.hostile and path.startswith("/hostile/"):
            return self.hostile(path)
        if path in FILES:
            content_type, data = FILES[path]
            name = path.rsplit("/", 1)[1]
            return self.send(200, content_type, data,
                             [("Content-Disposition", 'attachment; filename="%s"' % name)])
        if path == "/form":
            return self.send(200, "text/html; charset=utf-8", FORM)
        if path == "/headers":
            text = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items())
            return self.send(200, "text/plain; charset=utf-8", text.encode())
        if path == "/page-1k":
            return self.send(200, "text/html", page("1 KiB", "<p>%s</p>" % ("x" * 900))[:1024])
        if path == "/gzip":
            # A page that names the request target, sent gzip-encoded when
            # the client takes it.
            body = page("Compressed", "<p>%s</p>" % html.escape(self.path))
            if "gzip" not in (self.headers.get("Accept-Encoding") or ""):
                return self.send(200, "text/html; charset=utf-8", body)
            return self.send(200, "text/html; charset=utf-8", gzip.compress(body, mtime=0),
                             [("Content-Encoding", "gzip")])
        if path == "/redirect":
            return self.send(302, "text/html", page("Moved", ""), [("Location", "/")])
        if path == "/":
            return self.send(200, "text/html; charset=utf-8", index(self.host()))
        return self.send(404, "text/html", page("Not found", ""))

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(min(length, 64 << 20)) if length > 0 else b""
        digest = hashlib.sha1(data).hexdigest()
        return self.send(200, "text/html; charset=utf-8",
                         page("Posted", "<p>%d bytes arrived, SHA-1 %s</p>" % (len(data), digest)))

    def hostile(self, path):
        """Answers that break HTTP, each as a real server might."""
        out = self.wfile
        if path == "/hostile/broken-chunks":
            out.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\nnot a chunk\r\n")
        elif path == "/hostile/long-body":
            out.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      b"Content-Length: 10\r\nConnection: close\r\n\r\n" + b"0123456789" + b"more than promised" * 100)
        elif path == "/hostile/huge-header":
            out.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Huge: " + b"h" * (1 << 20) +
                      b"\r\nContent-Length: 2\r\n\r\nok")
        elif path == "/hostile/stall":
            # Headers and the start of the body, then nothing until the
            # client or the stall time gives up; the rest never comes.
            out.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\n\r\n" +
                      b"stalled" * 100)
            out.flush()
            self.connection.settimeout(self.server.stall_seconds)
            try:
                self.connection.recv(1)
            except OSError:
                pass
        elif path == "/hostile/reset":
            out.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: 100000\r\n\r\n" +
                      b"PK\x03\x04" + b"z" * 20000)
            out.flush()
            # Closing with a zero linger time sends a reset, not an end.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            self.close_connection = True
            self.connection.close()
            return
        out.flush()
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A proxy that drops a connection its client left is ordinary
        # traffic, not a fault of the site.
        if isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=18080)
    parser.add_argument("--hostile", action="store_true")
    parser.add_argument("--stall-seconds", type=float, default=5.0,
                        help="how long /hostile/stall holds a connection (with --hostile)")
    parser.add_argument("--ready-file")
    parser.add_argument("--verbose", action="store_true")
    options = parser.parse_args()
    server = Server(("127.0.0.1", options.port), Handler)
    server.hostile = options.hostile
    server.stall_seconds = options.stall_seconds
    server.verbose = options.verbose
    if options.ready_file:
        with open(options.ready_file + ".tmp", "w") as ready:
            ready.write(str(server.server_address[1]))
        import os
        os.replace(options.ready_file + ".tmp", options.ready_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
