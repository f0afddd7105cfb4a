#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

    fuzz/seeds.py [target...]

Each seed is a small, valid example of what its reader takes, so that
fuzzing starts from inputs that reach deep into the reader. Targets whose
input is laid out for libFuzzer's FuzzedDataProvider get their seeds through
Provider below, which lays out values the way that class takes them apart.
Seeds a target keeps as regression inputs (names starting with "regress-")
are left alone; every other file of a target's folder is written anew.
Only the standard library is used.
"""

import bz2
import gzip
import io
import lzma
import os
import sys
import tarfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


class Provider:
    """Builds an input the way FuzzedDataProvider consumes it: strings and
    remaining bytes from the front, integers and booleans from the back."""

    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in consumption order

    def string(self, text):
        data = text.encode("latin-1") if isinstance(text, str) else bytes(text)
        self.front += data.replace(b"\\", b"\\\\") + b"\\\x01"
        return self

    def byte(self, value):
        """An integer of a range of at most 256 values (its offset from the
        range's low end), a boolean, or a pick from an array."""
        self.back.append(value & 0xFF)
        return self

    def uint32(self, value):
        """A full-range 32-bit integer, as its offset from the type's low end."""
        for shift in (24, 16, 8, 0):
            self.back.append((value >> shift) & 0xFF)
        return self

    def rest(self, data):
        self.front += data.encode("latin-1") if isinstance(data, str) else data
        return self

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def start_line():
    return {
        "request": b"GET /index.html HTTP/1.1\r\n",
        "request-simple": b"GET /index.html",
        "request-post": b"POST\t/form?a=1  HTTP/1.0",
        "status": b"HTTP/1.1 200 OK\r\n",
        "status-bare": b"HTTP/1.0 404",
        "status-mixed-case": b"Http/1.1 301 Moved  Permanently \r\n",
        "header-type": b"Content-Type: text/html; charset=UTF-8\r\n",
        "header-encoding": b"Content-Encoding:  gzip, br",
        "header-blank": b"Host: \t \r\n",
    }


REQUEST = (b"GET /download/setup.exe HTTP/1.1\r\nHost: example.test\r\nAccept-Encoding: gzip\r\n"
           b"Content-Length: 4\r\n\r\nbody")
RESPONSE = (b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Encoding: gzip\r\n"
            b"Content-Length: 11\r\n\r\n\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03x")


def header_block():
    seeds = {}
    for name, text, is_request in (("request", REQUEST, 1), ("response", RESPONSE, 0)):
        p = Provider().byte(is_request).byte(0).byte(0).string(text)
        # Find a header, add one, replace one, read the encoding, relink.
        for op, line in ((0, b""), (1, b"X-Scanned: yes"), (4, b"Content-Length: 0"), (6, b""), (7, b"")):
            p.byte(1).byte(0).string(line).byte(op)
        seeds[name] = p.bytes()
    p = Provider().byte(0).byte(1).byte(3).string(RESPONSE)
    for op in (1, 2, 5):
        p.byte(0).string(b"Content-Type:").string(b"Content-Type: text/plain").byte(op)
    seeds["response-failing-allocator"] = p.bytes()
    return seeds


def host_records():
    seeds = {}
    lines = [(1, b"GET / HTTP/1.1"), (3, b"Host: example.test"), (3, b"Content-Encoding: gzip"), (4, b"PK\x03\x04")]

    def record(p):
        p.uint32(0x80000000 + 1).uint32(0x8).uint32(0x80000000)  # request, header phase, selector 0
        p.string(b"http://example.test/").string(b"example.test")

    def memory_piece(p, kind, data):
        # kind as a known kind, the bytes, stored in memory with their length
        p.byte(1).byte(kind - 1).string(data).byte(0).byte(1).uint32(0)

    p = Provider().byte(1).byte(0).byte(0).byte(len(lines))
    for kind, data in lines:
        memory_piece(p, kind, data)
    p.byte(0)  # straight chain
    record(p)
    for op in (1, 2, 4, 6, 9, 11):
        p.byte(1).byte(0).string(b"X-Added: 1").byte(op)
    seeds["memory-chain"] = p.bytes()

    p = Provider().byte(1).byte(1).byte(0).byte(3)
    memory_piece(p, 2, b"HTTP/1.1 200 OK")
    memory_piece(p, 3, b"Content-Type: text/html")
    # a body in a file that exists
    p.byte(1).byte(3).string(b"<html>body</html>").byte(2).byte(0).byte(1).uint32(0)
    p.byte(0)
    record(p)
    for op in (3, 4, 5, 7, 8):
        p.byte(1).byte(0).string(b"").byte(op)
    seeds["file-body"] = p.bytes()

    p = Provider().byte(1).byte(0).byte(2).byte(3)
    for kind, data in lines[:3]:
        memory_piece(p, kind, data)
    p.byte(1).byte(2).byte(0)  # the last piece links back to the first
    record(p)
    p.byte(1).byte(0).string(b"").byte(12)
    seeds["looped-chain"] = p.bytes()
    return seeds


def url_parts():
    return {
        "http": b"http://example.test/a/b.php?x=1.txt",
        "https-port": b"HTTPS://Shop:8443/a/b.php?x=1.txt",
        "dns": b"dns://resolver.test",
        "bare": b"shop",
        "ipv6": b"http://[2001:db8::1]:81/setup.exe",
        "ipv6-no-port": b"https://[2001:db8::1]/",
        "nul-inside": b"http://host.test:8080/p\x00/hidden",
        "other-scheme": b"ftp://h/p",
    }


def content_sniff():
    return {
        "html": b"<!DOCTYPE html><html><head><meta charset=\"iso-8859-2\"><title>t</title></head></html>",
        "xml-utf16": "\ufeff<?xml version=\"1.0\"?><r/>".encode("utf-16-le"),
        "script": b"<script language=\"VBScript\">MsgBox 1</script>",
        "pdf": b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n",
        "zip": b"PK\x03\x04" + bytes(26),
        "gzip": gzip.compress(b"hello", mtime=0),
        "pe": b"MZ\x90\x00" + bytes(60),
        "utf7": b"<html><meta charset=utf-7>+ADw-script+AD4-",
        "rtf": b"{\\rtf1\\ansi text}",
        "long-text": b"<p>" + b"plain words " * 450 + b"</p>",
    }


def code_pages():
    # The first byte picks the code page (its position in the target's list).
    texts = [
        (0, b"+AGEAYgBj-"),
        (1, "gr\u00fc\u00dfe \U0001f600".encode("utf-8")),
        (1, b"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80"),
        (5, "\u4e2d\u6587".encode("big5")),
        (6, "\u4e2d\u6587".encode("gbk")),
        (7, "\u65e5\u672c\u8a9e".encode("shift_jis")),
        (8, "\u65e5\u672c\u8a9e".encode("euc_jp")),
        (9, "\ud55c\uad6d\uc5b4".encode("cp949")),
        (10, b"caf\xe9"),
    ]
    return {"cp%d-%d" % (pick, i): Provider().byte(pick).rest(data).bytes() for i, (pick, data) in enumerate(texts)}


def gzip_body():
    payload = b"MZ" + b"\x90\x00" * 40 + b"This program cannot be run in DOS mode."
    named = bytearray(gzip.compress(payload, mtime=0))
    named[3] |= 0x08  # FNAME
    named[10:10] = b"setup.exe\x00"
    return {
        "executable": gzip.compress(payload, mtime=0),
        "named": bytes(named),
        "empty": gzip.compress(b"", mtime=0),
        "two-members": gzip.compress(b"first", mtime=0) + gzip.compress(b"second", mtime=0),
        "truncated": gzip.compress(payload * 4, mtime=0)[:-6],
        "plain": b"not compressed at all",
    }


def _tar(entries):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, kind, data in entries:
            info = tarfile.TarInfo(name)
            info.mtime = 0
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            elif kind in ("symlink", "hardlink"):
                info.type = tarfile.SYMTYPE if kind == "symlink" else tarfile.LNKTYPE
                info.linkname = data
                tar.addfile(info)
            else:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


def _zip(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for name, method, data in entries:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = method
            archive.writestr(info, data)
    return out.getvalue()


def archive_extract():
    files = [("a.exe", "file", b"MZ-a"), ("sub", "dir", b""), ("sub/c.exe", "file", b"MZ-c-longer"),
             ("b.txt", "file", b"text")]
    seeds = {
        "tar": _tar(files),
        "tar-gz": gzip.compress(_tar(files), mtime=0),
        "tar-bz2": bz2.compress(_tar(files)),
        "tar-xz": lzma.compress(_tar(files)),
        "tar-links": _tar([("a.exe", "file", b"MZ"), ("link", "symlink", "../../outside"),
                           ("hard", "hardlink", "a.exe"), ("../up.exe", "file", b"MZ"),
                           ("/abs.exe", "file", b"MZ")]),
        "zip": _zip([("a.exe", zipfile.ZIP_DEFLATED, b"MZ" * 40), ("sub/", zipfile.ZIP_STORED, b""),
                     ("sub/c.exe", zipfile.ZIP_STORED, b"MZ-c")]),
        "zip-climbing": _zip([("../../x.exe", zipfile.ZIP_STORED, b"MZ"), ("ok.exe", zipfile.ZIP_STORED, b"MZ")]),
        "gzip-stream": gzip.compress(b"MZ" + bytes(200), mtime=0),
        "bzip2-stream": bz2.compress(b"MZ" + bytes(200)),
        "xz-stream": lzma.compress(b"MZ" + bytes(200)),
        "lzma-stream": lzma.compress(b"MZ" + bytes(200), format=lzma.FORMAT_ALONE),
    }
    # Small real archives of the formats Python cannot write.
    fixtures = os.path.join(ROOT, "tests", "data", "archives")
    for name in ("test_read_format_7zip_copy.7z", "test_read_format_7zip_lzma2.7z", "test_read_format_cab_1.cab",
                 "test_read_format_rar.rar", "test_read_format_rar5_stored.rar", "test_read_format_rar5_symlink.rar",
                 "test_read_format_zip_symlink.zip", "test_compat_lzma_1.tlz"):
        with open(os.path.join(fixtures, name), "rb") as source:
            seeds[name.replace("test_read_format_", "").replace("test_", "")] = source.read()
    return seeds


def page_text():
    page = (b"<html><head><title>Refused</title></head><body>%URL% is in %Category%"
            b"<!--XrpxContinueBrowse--><a href=\"%AllowOnce%\">continue</a><!--/XrpxContinueBrowse-->"
            b"<!--XrpxHighSecurity-->%Challenge%<!--/XrpxHighSecurity--></body></html>")
    seeds = {}
    for i, (code_page, markers, value) in enumerate(((0, 0, b"http://a.test/?q=<b>&x='1'"),
                                                     (6, 1, b"\x82\xa0 \x81<"),
                                                     (5, 2, b"/opt/pages \"quoted\"/"))):
        seeds["page-%d" % i] = (Provider().byte(code_page).byte(markers).byte(i == 2)
                                .string(b"%URL%").string(value)
                                .string(b"<!--a-->").string(b"<!--/a-->").rest(page).bytes())
    return seeds


def page_lists():
    def block(p, alternative, group, reason, singles):
        p.byte(alternative)
        for texts in ((group, reason) + singles, (group, reason) + singles):
            for text in texts:
                p.string(text)

    pages = [b"<html><HEAD><title>group</title></HEAD><body>%URL%</body></html>",
             b"<html><head></head><body>reason %CredibilityLevel%</body></html>",
             b"<html><body>no head</body></html>",
             b"<html><head><title>dest</title></head>%DestIP%</html>"]
    seeds = {}
    singles = (b"fz3.htm", b"fz3.htm", b"fz2.htm", b"fz2.htm")
    cases = {
        "lists": (b"fz0.htm<AB:CD>,fz1.htm<ef>,fz2.htm", b"fz1.htm<16:blocked>,fz2.htm", 0),
        "alternative": (b"fz0.htm,fz1.htm<XY>", b"fz1.htm", 1),
        "two-defaults": (b"fz0.htm,fz1.htm", b"fz2.htm", 0),
        "missing-file": (b"fz0.htm<AB>,nothing.htm", b"fz1.htm", 0),
        "long-key": (b"fz0.htm<ABC>,fz1.htm", b"fz1.htm<a:b:c>,fz2.htm", 1),
    }
    for name, (group, reason, alternative) in cases.items():
        p = Provider()
        for page in pages:
            p.string(page)
        block(p, alternative, group, reason, singles)
        block(p, 1 - alternative, b"fz2.htm", b"fz0.htm<16>,fz3.htm", singles)
        p.byte(alternative)
        seeds[name] = p.bytes()
    return seeds


TARGETS = {
    "start_line": start_line,
    "header_block": header_block,
    "host_records": host_records,
    "url_parts": url_parts,
    "content_sniff": content_sniff,
    "code_pages": code_pages,
    "gzip_body": gzip_body,
    "archive_extract": archive_extract,
    "page_text": page_text,
    "page_lists": page_lists,
}


def main(names):
    for name in names or TARGETS:
        folder = os.path.join(CORPUS, name)
        os.makedirs(folder, exist_ok=True)
        for entry in os.listdir(folder):
            if not entry.startswith("regress-"):
                os.remove(os.path.join(folder, entry))
        for seed, data in TARGETS[name]().items():
            with open(os.path.join(folder, seed), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])
