#!/usr/bin/env python3
"""Native libraries in an APK as a device loads them straight from it (extractNativeLibs false):
each lib/ABI/*.so entry stored, not compressed, its data starting on a page boundary: 16 KiB for
arm64-v8a (devices with 16 KiB pages), 4 KiB for the 32-bit ABIs.

  scripts/apk-native-libs.py pack APK DIR [--align BYTES] [--deflate]
      writes APK with a classes.dex placeholder, then DIR/lib/ABI/*.so as lib/ABI/*.so, stored
      and aligned as an app's build does (AGP for uncompressed libraries; zipalign -P 16); the
      padding is an extra field of the local header. --align 4 packs as zipalign 4 alone would,
      --deflate as legacy packaging does: both make an APK that check refuses.
  scripts/apk-native-libs.py check APK
      exits 1, naming each entry, when one is compressed or its data is not page-aligned.
"""
import argparse
import os
import struct
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from script_options import refuse_unknown_options  # noqa: E402

PAGE = {"arm64-v8a": 16384, "x86_64": 16384}
DEFAULT_PAGE = 4096
LOCAL_HEADER = struct.Struct("<4sHHHHHIIIHH")
# zipalign's extra field for padding (Android's ZipAlign: 0xd935, "alignment").
ALIGN_FIELD = 0xD935


def page_of(name):
    parts = name.split("/")
    return PAGE.get(parts[1], DEFAULT_PAGE) if len(parts) == 3 else DEFAULT_PAGE


def native_entries(names):
    return [n for n in names if n.startswith("lib/") and n.endswith(".so") and n.count("/") == 2]


def pack(apk, folder, align, deflate):
    libs = []
    for abi in sorted(os.listdir(os.path.join(folder, "lib"))):
        for name in sorted(os.listdir(os.path.join(folder, "lib", abi))):
            if name.endswith(".so"):
                libs.append((f"lib/{abi}/{name}", os.path.join(folder, "lib", abi, name)))
    if not libs:
        sys.exit(f"apk-native-libs: no lib/ABI/*.so under {folder}")
    method = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
    with zipfile.ZipFile(apk, "w") as z:
        # Something before the libraries, of an odd size, as an APK has.
        z.writestr(zipfile.ZipInfo("classes.dex"), b"dex\n035\0" + b"\x5a" * 1001)
        for name, path in libs:
            info = zipfile.ZipInfo(name, date_time=(2008, 1, 1, 0, 0, 0))
            info.compress_type = method
            boundary = align if align is not None else page_of(name)
            data_start = z.fp.tell() + LOCAL_HEADER.size + len(name.encode())
            padding = -(data_start + 4) % boundary  # the field's own 4 header bytes first
            info.extra = struct.pack("<HH", ALIGN_FIELD, padding) + b"\0" * padding
            with open(path, "rb") as f:
                z.writestr(info, f.read())
    print(f"apk-native-libs: packed {len(libs)} libraries into {apk}")


def data_offset(handle, info):
    handle.seek(info.header_offset)
    fields = LOCAL_HEADER.unpack(handle.read(LOCAL_HEADER.size))
    if fields[0] != b"PK\x03\x04":
        raise ValueError(f"{info.filename}: no local header at {info.header_offset}")
    return info.header_offset + LOCAL_HEADER.size + fields[9] + fields[10]


def check(apk):
    failed = 0
    with zipfile.ZipFile(apk) as z, open(apk, "rb") as handle:
        infos = {i.filename: i for i in z.infolist()}
        names = native_entries(infos)
        if not names:
            print(f"apk-native-libs: {apk}: no lib/ABI/*.so entry", file=sys.stderr)
            return 1
        for name in names:
            info = infos[name]
            page = page_of(name)
            offset = data_offset(handle, info)
            if info.compress_type != zipfile.ZIP_STORED:
                print(f"apk-native-libs: {name}: compressed (method {info.compress_type}): a "
                      "device cannot map it from the APK", file=sys.stderr)
                failed = 1
            elif offset % page:
                print(f"apk-native-libs: {name}: data at offset {offset}, not a multiple of "
                      f"{page}: a device with {page // 1024} KiB pages cannot map it from the APK",
                      file=sys.stderr)
                failed = 1
            else:
                print(f"apk-native-libs: {name}: stored, data at {offset} = {offset // page} x {page}")
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("pack")
    p.add_argument("apk")
    p.add_argument("folder")
    p.add_argument("--align", type=int)
    p.add_argument("--deflate", action="store_true")
    c = sub.add_parser("check")
    c.add_argument("apk")
    refuse_unknown_options(parser, sys.argv[1:], {"--align": True, "--deflate": False})
    args = parser.parse_args()
    if args.command == "pack":
        if args.align is not None and args.align <= 0:
            parser.error("--align must be positive")
        pack(args.apk, args.folder, args.align, args.deflate)
        return 0
    return check(args.apk)


if __name__ == "__main__":
    sys.exit(main())
