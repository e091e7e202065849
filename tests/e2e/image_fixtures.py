"""Test images made at test time: solid-cornered pictures in any format
ImageMagick writes, and hand-built files that lie about their size (PNG,
TIFF and icon bombs, a JPEG declaring another size)."""

import struct
import zlib

from util import run


def make_image(width, height, corners, fmt, noise=False, quality=92):
    """An image whose four corner regions (a third of each side) are solid
    colours; the rest is mid grey, or random colour noise, which makes a JPEG
    large. Returns the encoded bytes."""
    tl, tr, bl, br = corners
    bw, bh = width // 3, height // 3

    def rect(colour, x0, y0):
        return ["-fill", "rgb(%d,%d,%d)" % colour,
                "-draw", f"rectangle {x0},{y0} {x0 + bw - 1},{y0 + bh - 1}"]

    args = ["convert", "-size", f"{width}x{height}", "xc:rgb(128,128,128)"]
    if noise:
        args += ["-seed", "7", "+noise", "Random"]
    args += rect(tl, 0, 0) + rect(tr, width - bw, 0)
    args += rect(bl, 0, height - bh) + rect(br, width - bw, height - bh)
    if fmt == "jpeg":
        args += ["-quality", str(quality)]
    args += [f"{fmt}:-"]
    return run(args)


def deflate_zeros(count):
    """zlib data for `count` zero bytes, made a megabyte at a time."""
    packer = zlib.compressobj(9)
    block = bytes(1 << 20)
    parts = []
    while count > 0:
        parts.append(packer.compress(block[:min(count, len(block))]))
        count -= len(block)
    parts.append(packer.flush())
    return b"".join(parts)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_bytes(width, height, idat):
    """A greyscale PNG with the given compressed pixel data, built by hand so
    that it may declare any size."""
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", idat)
            + png_chunk(b"IEND", b""))


def png_of_zeros(width, height):
    """A black greyscale PNG whose rows all decode: a bomb when large."""
    return png_bytes(width, height, deflate_zeros((width + 1) * height))


def tiff_of_zeros(width, height):
    """A black 8-bit greyscale TIFF in one deflate-compressed strip."""
    strip = deflate_zeros(width * height)
    # (tag, type: 3 short or 4 long, value); 273 is the strip's offset.
    fields = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 8), (262, 3, 1),
              (273, 4, None), (277, 3, 1), (278, 4, height), (279, 4, len(strip))]
    strip_at = 8 + 2 + 12 * len(fields) + 4
    ifd = struct.pack("<H", len(fields))
    for tag, kind, value in fields:
        value = strip_at if value is None else value
        # A short sits in the first two bytes of the four-byte value field.
        field = struct.pack("<H", value) + b"\x00\x00" if kind == 3 else struct.pack("<I", value)
        ifd += struct.pack("<HHI", tag, kind, 1) + field
    return b"II*\x00" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0) + strip


def icon_holding(png):
    """An icon file whose one image is the given PNG: its directory can only
    say "256 or more" of the size."""
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png), 22) + png


def jpeg_declaring(jpeg, width, height, junk=b""):
    """The JPEG with its frame header's size replaced, and `junk` put right
    before that header, where decoders skip it."""
    at = jpeg.index(b"\xff\xc0")
    data = bytearray(jpeg)
    struct.pack_into(">HH", data, at + 5, height, width)
    return bytes(data[:at]) + junk + bytes(data[at:])
