"""Packs square PNG images into one Windows icon file (.ico), each image stored as PNG.

Usage: make_icon.py OUT.ico IN.png...   (each IN is square, 1 to 256 pixels a side)
"""
import struct
import sys


def png_size(data: bytes) -> tuple[int, int]:
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG image")
    return struct.unpack(">II", data[16:24])


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    images = []
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            data = f.read()
        w, h = png_size(data)
        if w != h or not 1 <= w <= 256:
            print(f"{path}: {w}x{h} is not a square of at most 256", file=sys.stderr)
            return 1
        images.append((w, data))
    images.sort(key=lambda i: i[0])
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        # 256 is written as 0 in the one-byte width and height.
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
