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

    def uint(self, value, count):
        """An integer of a range that takes count bytes, most significant first."""
        for shift in range(8 * (count - 1), -1, -8):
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


def _plant_list(p, count=0, entries=()):
    """The approved list the host hands out: a query that works, a small
    count, the entries, nothing planted."""
    p.byte(1).byte(0).byte(count).byte(len(entries))
    for entry in entries:
        p.byte(0).string(entry)
    if 0 < count <= 4:
        p.byte(0)
    return p


def approval_response():
    seeds = {}
    token = "A" * 64
    p = Provider().byte(0).string("http://a.test/p/XrpxAuth" + token + "?Response=12")
    p.uint32(60).uint32(100000)
    seeds["any-url"] = _plant_list(p, 1, [b"http://a.test/p"]).bytes()

    def made(name, bound, kind, challenge, answer, lifetime_on, response_form, tail=b"", edit=False, late=False,
             listed=()):
        p = Provider().byte(1).string(bound)
        p.byte(kind).byte(challenge)
        p.byte(0).uint32(answer)  # any answer
        p.byte(1 if lifetime_on else 0).uint32(500000)  # made at
        p.uint(60, 3)  # lifetime in seconds
        p.byte(1).uint(61000 if late else 10, 4)  # now: made at plus this
        p.byte(response_form).string(tail)
        p.byte(0 if edit else 1).byte(5).byte(3)
        seeds[name] = _plant_list(p, len(listed), listed).bytes()

    made("add-to-list", b"http://a.test/page", 0, 0, 0, True, 0, listed=[b"http://other.test/"])
    made("allow-once", b"http://a.test/page/", 1, 0, 0, False, 0)
    made("arithmetic-right", b"http://a.test/sXrpxQMq=1", 2, 3, 55, True, 1, tail=b"&x=1")
    made("arithmetic-wrong", b"http://a.test/sXrpxQMq=1", 3, 3, 55, True, 2)
    made("text-answer", b"https://b.test:8443/x", 0, 5, 0x636261, False, 1)
    made("byte-answer", b"http://c.test/", 1, 1, 7, False, 1)
    made("expired", b"http://a.test/page", 0, 0, 0, True, 0, late=True)
    made("edited", b"http://a.test/page", 0, 3, 9, False, 1, edit=True)

    p = Provider().byte(2).byte(1)  # two lines
    p.string(b"GET /a/XrpxAuth" + token.encode() + b"?Response=1 2 HTTP/1.1").byte(2)
    p.string(b"GET /sXrpxQMq=1/ HTTP/1.1").byte(2)
    p.string(b"http://a.test/sXrpxQMq=1XrpxQMr").byte(1)
    seeds["lines-strip"] = p.bytes()
    p = Provider().byte(2).byte(2)  # three lines
    p.string(b"Host: a.test XrpxQM").byte(0)
    p.string(b"GET /XrpxXrpxQM HTTP/1.1").byte(1)
    p.string(b"GET /XrpxXrpxQM HTTP/1.1").byte(2)
    p.string(b"XrpxQXrpxQM").byte(0)
    seeds["lines-restore"] = p.bytes()
    seeds["token-text"] = Provider().byte(3).rest(("0123456789abcdefABCDEF" * 3)[:64]).bytes()
    return seeds


def _answer(p, status=0, entries=(), announced=None, skew=None, log_fails=False):
    """The posted-content answer: a call that works with data, the status
    (0 nothing, 1 refuse), the entries (status, name), the count."""
    p.byte(1).byte(1).byte(status).byte(len(entries))
    for entry_status, name in entries:
        p.byte(1 if entry_status is None else 0)
        if entry_status is not None:
            p.uint32(entry_status)
        p.string(name.encode("utf-16-le")).uint32(7)
    if announced is None:
        p.byte(2)
    else:
        p.byte(0).uint32(announced)
    if skew is None:
        p.byte(1)
    else:
        p.byte(0).byte(skew + 90)
    p.byte(0 if log_fails else 1)
    return p


def posted_values():
    seeds = {}
    p = Provider().byte(0).string(b"a=1&b=x+y&c=%41%2&&=d&e")
    p.string(b"50% off\xff=&")
    for _ in range(len(b"50% off\xff=&") * 2):
        p.byte(1)
    p.string(b"%zz%4g%41%%")
    seeds["values"] = p.bytes()
    seeds["query-nothing"] = _answer(Provider().byte(1), 0, [(None, "card"), (5, "other")]).string(
        b"?card=4111+1111&x=%31").string(b"http://b.test/?q=a%20b").uint32(0xF).bytes()
    seeds["query-refused"] = _answer(Provider().byte(1), 1, [(0, "a"), (None, "card number")]).string(
        b"?q=4111111111111111").string(b"").uint32(0xF).bytes()
    seeds["query-long"] = _answer(Provider().byte(1)).string(b"?v=" + b"x" * 2100).string(
        b"http://b.test/?w=1").uint32(0).bytes()
    seeds["query-bad-size"] = _answer(Provider().byte(1), 0, [(None, "n")], skew=3).string(b"?q=1").string(
        b"").uint32(0).bytes()
    for form, (name, body) in enumerate((("form", b"name=a+b&card=4111%201111"),
                                         ("multipart", b"--x\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--x--"),
                                         ("text", b"plain words\x00after a NUL"),
                                         ("json", b'{"card":"4111"}'))):
        p = _answer(Provider().byte(2), form % 2, [(None, "field")]).byte(0xF).byte(form)
        prefixes = [33, 19, 5, 16]
        for _ in range(prefixes[form]):
            p.byte(form % 2)
        p.string(b"; charset=UTF-8").byte(form % 2).string(body)
        seeds["body-" + name] = p.bytes()
    seeds["body-no-type"] = _answer(Provider().byte(2)).byte(1).byte(5).byte(0).string(b"raw").bytes()
    seeds["body-other"] = _answer(Provider().byte(2)).byte(0xF).byte(4).string(b"image/png").byte(1).string(
        b"\x89PNG").bytes()
    return seeds


def adapter_messages():
    def text(p, value):
        return p.byte(1).string(value)

    def request(method, uri, fields, body=False):
        p = Provider().byte(1).byte(2).byte(2)  # request, version 1.1
        p.byte(1).byte(method)
        text(p, uri)
        p.byte(len(fields))
        for name, value in fields:
            if isinstance(name, int):
                p.byte(1).byte(name)
            else:
                text(p.byte(0), name)
            text(p, value)
        p.byte(1 if body else 0)
        return p

    def response(status, reason, fields, body=True):
        p = Provider().byte(0).byte(2).byte(2)
        p.byte(1).uint(status - 100, 2)
        text(p, reason)
        p.byte(len(fields))
        for name, value in fields:
            p.byte(1).byte(name)
            text(p, value)
        p.byte(1 if body else 0)
        return p

    def edits(p, steps):
        p.byte(len(steps))
        for at, known, line, op in steps:
            p.byte(at).byte(1 if known else 0)
            if known:
                p.byte(line[0]).string(line[1])
            else:
                p.string(line)
            p.byte(op)
        return p

    seeds = {}
    p = request(0, b"/index.html?q=1", [(0, b"www.example.test:8080"), (7, b"yes"), (b"Accept", b"*/*")])
    seeds["request-origin-form"] = edits(p, [(1, True, (7, b"no"), 2), (0, False, b"GET /other HTTP/1.1", 0)]).byte(
        0).string(b"http://[::1]:3128/x").string(b"text/html").string(b"").bytes()
    p = request(2, b"files.test:443", [(0, b"files.test:443")])
    seeds["request-connect"] = edits(p, []).byte(0).string(b"files.test:443").string(b"").string(b"").bytes()
    p = request(1, b"http://Forms.Test/send", [(1, b"application/x-www-form-urlencoded"), (2, b"12"),
                                              (8, b"1.1 proxy")], body=True)
    seeds["request-post"] = edits(p, [(2, False, b"Content-Length: 0", 3), (1, False, b"no colon", 1)]).byte(
        1).string(b"https://user:pw@bank.test/x").string(b"application/json").string(b"").bytes()
    p = response(200, b"OK", [(1, b"Application/Octet-Stream; name=a.exe"), (4, b"attachment; filename=a.exe"),
                              (2, b" 4096 "), (3, b"http://next.test/")])
    seeds["response-download"] = edits(p, [(0, False, b"HTTP/1.1 200 OK", 0)]).byte(1).string(
        b"http://host.test:99999/").string(b"video/mp4").string(b"inline").bytes()
    p = response(302, b"Found", [(3, b"/moved"), (5, b"1")], body=False)
    seeds["response-page"] = edits(p, [(1, False, b"X-Page: refused", 3)]).byte(0).string(b"http:///nohost").string(
        b"").string(b"").bytes()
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
    "approval_response": approval_response,
    "posted_values": posted_values,
    "adapter_messages": adapter_messages,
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
