#!/usr/bin/env python3
"""Writes a Windows icon file holding the given PNG images as they are.

Usage: make_icon.py OUTPUT.ico IMAGE.png...

Windows reads PNG images inside an icon directly, so the artwork's PNGs go in
unchanged, each under its own width and height.
"""
import struct
import sys


def png_size(data):
    # The IHDR chunk follows the 8-byte signature: length, type, width, height.
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG image")
    return struct.unpack(">II", data[16:24])


def main():
    output, images = sys.argv[1], [open(path, "rb").read() for path in sys.argv[2:]]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory, blobs = b"", b""
    for data in images:
        width, height = png_size(data)
        # 256 pixels is written as 0: the field is one byte.
        directory += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    with open(output, "wb") as file:
        file.write(header + directory + blobs)


if __name__ == "__main__":
    main()
