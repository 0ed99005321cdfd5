#!/usr/bin/env python3
"""Seeds for zip_fuzzer: small bug report zip archives, classic and zip64, and their hostile
variants: end records that claim a directory of 4 GiB or 1 TiB, counts no directory holds, a
main_entry.txt that inflates far past its size, methods and flags this reader refuses, and cuts.

    fuzz/make_zip_seeds.py OUT_DIR

A few of them are kept in fuzz/corpus/zip_fuzzer (the seed names without "generated-"); the rest
are made here for each run (.ci/steps/60-fuzz.sh), so the repository holds no more than it must.
Each file is written under its own name; the same run writes the same bytes.
"""
import os
import struct
import sys
import zlib

TEXT = (
    b"01-02 03:04:00.000  1000  1000 I [RSU]RIL_C_ADAPTOR: setUp 0 ...\n"
    b"01-02 03:04:00.019  1000  1000 I [RSU]RIL_C_ADAPTOR: executeRequest: ret: 2\n"
)


def raw_deflate(data):
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    return z.compress(data) + z.flush()


def archive(entries, zip64=False):
    """entries: (name, content, method, flags, claimed size or None). Returns the archive's bytes
    and where its end records begin, for the variants to edit."""
    out = bytearray()
    central = bytearray()
    for name, content, method, flags, claimed in entries:
        data = raw_deflate(content) if method == 8 else content
        crc = zlib.crc32(content)
        size = len(content) if claimed is None else claimed
        offset = len(out)
        name = name.encode()
        if zip64:
            extra = struct.pack("<HHQQ", 1, 16, size, len(data))
            out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, flags, method, 0, 0x21, crc,
                               0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra)) + name + extra
            cextra = struct.pack("<HHQQQ", 1, 24, size, len(data), offset)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, flags, method, 0,
                                   0x21, crc, 0xFFFFFFFF, 0xFFFFFFFF, len(name), len(cextra), 0,
                                   0, 0, 0, 0xFFFFFFFF) + name + cextra
        else:
            out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, crc,
                               len(data), size, len(name), 0) + name
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, method, 0,
                                   0x21, crc, len(data), size, len(name), 0, 0, 0, 0, 0,
                                   offset) + name
        out += data
    directory = len(out)
    out += central
    ends = {}
    if zip64:
        ends["end64"] = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, len(entries),
                           len(entries), len(central), directory)
        ends["locator"] = len(out)
        out += struct.pack("<IIQI", 0x07064B50, 0, ends["end64"], 1)
        ends["end"] = len(out)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                           0xFFFFFFFF, 0)
    else:
        ends["end"] = len(out)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                           len(central), directory, 0)
    return out, ends


def put(data, at, fmt, value):
    data = bytearray(data)
    struct.pack_into(fmt, data, at, value)
    return bytes(data)


def seeds():
    report = ("bugreport-device-2024.txt", TEXT, 8, 0, None)
    classic, c = archive([("version.txt", b"2.0", 8, 0, None), report])
    zip64, z = archive([report], zip64=True)
    main, _ = archive([("main_entry.txt", b"bugreport-device-2024.txt\n", 0, 0, None), report])
    yield "classic", classic
    yield "zip64", zip64
    yield "main-entry", main
    yield "zip64-directory-1tib", put(zip64, z["end64"] + 40, "<Q", 1 << 40)
    # The rest, made for each run.
    yield "generated-stored", archive([("bugreport-x.txt", TEXT, 0, 0, None)])[0]
    yield "generated-zip64-stored", archive([("bugreport-x.txt", TEXT, 0, 0, None)], True)[0]
    yield "generated-encrypted", archive([("bugreport-x.txt", TEXT, 8, 1, None)])[0]
    yield "generated-bzip2", archive([("bugreport-x.txt", TEXT, 12, 0, None)], True)[0]
    yield "generated-no-bug-report", archive([("version.txt", b"2.0", 8, 0, None)])[0]
    yield "generated-main-entry-gone", archive(
        [("main_entry.txt", b"bugreport-gone.txt", 8, 0, None), report], True)[0]
    bomb = b"a" * (64 << 10)
    yield "generated-main-entry-bomb", archive(
        [("main_entry.txt", bomb, 8, 0, 16), report], True)[0]
    yield "generated-main-entry-bomb-classic", archive(
        [("main_entry.txt", bomb, 8, 0, 16), report])[0]
    yield "generated-entry-past-its-size", archive([("bugreport-x.txt", TEXT, 8, 0, 8)], True)[0]
    yield "generated-directory-4gib", put(classic, c["end"] + 12, "<I", 0xFFFFFFF0)
    yield "generated-directory-past-end", put(classic, c["end"] + 16, "<I", 0x7FFFFFFF)
    yield "generated-count-65534", put(classic, c["end"] + 10, "<H", 0xFFFE)
    yield "generated-zip64-directory-max", put(zip64, z["end64"] + 40, "<Q", (1 << 64) - 1)
    yield "generated-zip64-offset-max", put(zip64, z["end64"] + 48, "<Q", (1 << 64) - 1)
    yield "generated-zip64-count-2e63", put(zip64, z["end64"] + 32, "<Q", 1 << 63)
    yield "generated-zip64-locator-far", put(zip64, z["locator"] + 8, "<Q", 1 << 50)
    yield "generated-zip64-entry-size-max", put(zip64, zip64.find(b"PK\x01\x02") + 46 +
                                                len(report[0]) + 4, "<Q", (1 << 64) - 1)
    yield "generated-zip64-entry-offset-max", put(zip64, zip64.find(b"PK\x01\x02") + 46 +
                                                  len(report[0]) + 20, "<Q", (1 << 64) - 1)
    for cut in (4, 30, len(classic) // 2, len(classic) - 10):
        yield "generated-classic-cut-%d" % cut, classic[:cut]
    for cut in (len(zip64) - 30, len(zip64) - 60):
        yield "generated-zip64-cut-%d" % cut, zip64[:cut]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: fuzz/make_zip_seeds.py OUT_DIR")
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
