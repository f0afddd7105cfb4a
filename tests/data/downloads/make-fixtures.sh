#!/usr/bin/env bash
# Makes the download fixtures in this folder. The tests read the files this
# writes and need none of these tools; run it again only to change them.
# Needs: zip, tar, gzip, bzip2, 7zz (package 7zip), gcab, python3, and the
# real RAR archives of ../archives.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The kit: two executables among other files, one in a folder.
mkdir -p kit/bin
python3 - <<'PY'
open('kit/setup.exe', 'wb').write(b'MZ' + b'setup-program ' * 100)
open('kit/readme.txt', 'wb').write(b'read me first\n')
open('kit/bin/tool.exe', 'wb').write(b'MZ' + b'tool ' * 50)
open('kit/bin/notes.doc', 'wb').write(b'notes\n')
PY
members=(setup.exe readme.txt bin/tool.exe bin/notes.doc)
touch -d '2020-01-01 00:00:00 UTC' kit/* kit/bin/* kit/bin kit
(cd kit && zip -q -X -D "$work/kit.zip" "${members[@]}")
(cd kit && tar --format=ustar --owner=0 --group=0 --numeric-owner -cf "$work/kit.tar" "${members[@]}")
gzip -9 -n -c kit.tar > kit.tar.gz
(cd kit && 7zz a -bd -bso0 -mqs=off "$work/kit.7z" "${members[@]}")
(cd kit && gcab -c -z "$work/kit.cab" "${members[@]}")
bzip2 -9 -c kit/setup.exe > setup.exe.bz2

# Sixty executables, e00.exe to e59.exe, in that order.
mkdir many
python3 - <<'PY'
for i in range(60):
    open('many/e%02d.exe' % i, 'wb').write(b'MZ' + (b'item %02d ' % i) * (i + 1))
PY
(cd many && zip -q -X -D "$work/many60.zip" $(for i in $(seq -w 0 59); do echo "e$i.exe"; done))

# An empty executable before a real one; a folder named like an
# executable before a real one.
mkdir -p odd/x.exe
: > odd/empty.exe
printf 'MZafter' > odd/after.exe
printf 'inside\n' > odd/x.exe/inner.txt
touch -d '2020-01-01 00:00:00 UTC' odd/* odd/x.exe/*
(cd odd && zip -q -X -D "$work/empty_item.zip" empty.exe after.exe)
(cd odd && zip -q -X "$work/folder_named_exe.zip" x.exe/ x.exe/inner.txt after.exe)

# Hostile archives, crafted: names that climb out or are absolute, links
# named like executables, a bomb and a liar among one honest item.
python3 - <<'PY'
import io, struct, tarfile, zipfile, zlib

def add_file(tar, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mtime = 1577836800
    tar.addfile(info, io.BytesIO(data))

def add_link(tar, name, target, kind):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = target
    info.mtime = 1577836800
    tar.addfile(info)

with tarfile.open('hostile.tar', 'w', format=tarfile.USTAR_FORMAT) as tar:
    add_file(tar, '../escaped.exe', b'MZescaped')
    add_file(tar, '/tmp/absolute.exe', b'MZabsolute')
    add_file(tar, 'deep/../../climbed.exe', b'MZclimbed')
    add_link(tar, 'sym.exe', '/etc/passwd', tarfile.SYMTYPE)
    add_link(tar, 'up', '..', tarfile.SYMTYPE)
    add_file(tar, 'up/through-link.exe', b'MZthrough')
    add_link(tar, 'hard.exe', '../escaped.exe', tarfile.LNKTYPE)
    add_file(tar, 'ok.exe', b'MZhonest')

def zip_entry(zf, name, data, mode=0o100644):
    info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
    info.external_attr = mode << 16
    info.create_system = 3
    info.compress_type = zipfile.ZIP_DEFLATED
    zf.writestr(info, data)

with zipfile.ZipFile('hostile.zip', 'w') as zf:
    zip_entry(zf, '../zip-escaped.exe', b'MZescaped')
    zip_entry(zf, 'zlink.exe', b'/etc/passwd', 0o120777)
    zip_entry(zf, 'ok.exe', b'MZhonest')

# Eight MiB that deflate to a few KiB, its size declared honestly.
with zipfile.ZipFile('bomb.zip', 'w') as zf:
    zip_entry(zf, 'bomb.exe', b'MZ' + b'\0' * (8 << 20))
    zip_entry(zf, 'ok.exe', b'MZhonest')

# The same data declaring 100 bytes in both headers.
with zipfile.ZipFile('liar.zip', 'w') as zf:
    zip_entry(zf, 'liar.exe', b'MZ' + b'\0' * (8 << 20))
    zip_entry(zf, 'ok.exe', b'MZhonest')
data = bytearray(open('liar.zip', 'rb').read())
local = data.find(b'PK\x03\x04')
struct.pack_into('<I', data, local + 22, 100)
central = data.find(b'PK\x01\x02')
struct.pack_into('<I', data, central + 24, 100)
open('liar.zip', 'wb').write(bytes(data))
PY

# Real RAR archives with items renamed to executables (same length) and
# their header checksums made anew: no free tool writes RAR.
python3 - "$here/../archives" <<'PY'
import struct, sys, zlib
corpus = sys.argv[1]

def vint(data, pos):
    value, shift = 0, 0
    while True:
        byte = data[pos]; pos += 1
        value |= (byte & 0x7f) << shift; shift += 7
        if not byte & 0x80:
            return value, pos

def rename_rar5(source, target, renames):
    data = bytearray(open(source, 'rb').read())
    pos = 8
    while pos < len(data):
        size, body = vint(data, pos + 4)
        end = body + size
        kind, p = vint(data, body)
        flags, p = vint(data, p)
        extra = 0
        datasize = 0
        if flags & 1: extra, p = vint(data, p)
        if flags & 2: datasize, p = vint(data, p)
        header = bytes(data[pos + 4:end])
        for old, new in renames:
            header = header.replace(old, new)
        data[pos + 4:end] = header
        struct.pack_into('<I', data, pos, zlib.crc32(header) & 0xffffffff)
        if kind == 5:
            break
        pos = end + datasize
    open(target, 'wb').write(bytes(data))

def rename_rar4(source, target, renames):
    data = bytearray(open(source, 'rb').read())
    pos = 7
    while pos + 7 <= len(data):
        kind = data[pos + 2]
        flags, size = struct.unpack_from('<HH', data, pos + 3)
        add = struct.unpack_from('<I', data, pos + 7)[0] if flags & 0x8000 else 0
        header = bytes(data[pos + 2:pos + size])
        if kind == 0x74:
            for old, new in renames:
                header = header.replace(old, new)
            data[pos + 2:pos + size] = header
            struct.pack_into('<H', data, pos, zlib.crc32(header) & 0xffff)
        if kind == 0x7b:
            break
        pos += size + add
    open(target, 'wb').write(bytes(data))

rename_rar5(corpus + '/test_read_format_rar5_multiple_files.rar', 'rar5_exe.rar',
            [(b'test1.bin', b'test1.exe'), (b'test3.bin', b'test3.exe')])
rename_rar4(corpus + '/test_read_format_rar.rar', 'rar4_exe.rar', [(b'test.txt', b'test.exe')])
PY

for f in kit.zip kit.tar kit.tar.gz kit.7z kit.cab setup.exe.bz2 many60.zip empty_item.zip folder_named_exe.zip \
         hostile.tar hostile.zip bomb.zip liar.zip rar5_exe.rar rar4_exe.rar; do
  cp "$f" "$here/$f"
done
echo "fixtures written to $here"
