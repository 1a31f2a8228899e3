#!/usr/bin/env python3
"""Writes the small seed files of fuzz/corpus/. Pictures in ordinary formats and ZMT2 files come
from zmt2conv (path as the first argument), the chart, map and mosaic files are made here.
    fuzz/make_seeds.py build/zmt2conv"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def put(harness, name, data):
    folder = os.path.join(CORPUS, harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def colour(x, y):
    return ((x * 37) & 0xFF, (y * 53) & 0xFF, ((x ^ y) * 11) & 0xFF)


def bmp24(width, height, block=1):
    stride = (width * 3 + 3) & ~3
    rows = b""
    for y in reversed(range(height)):
        row = b"".join(bytes(reversed(colour(x // block, y // block))) for x in range(width))
        rows += row + b"\0" * (stride - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 3780, 3780, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + 40 + len(rows), 0, 0, 54) + info + rows


def bmp8(width, height):
    stride = (width + 3) & ~3
    rows = b""
    for y in reversed(range(height)):
        row = bytes((x + 3 * y) & 0x0F for x in range(width))
        rows += row + b"\0" * (stride - len(row))
    palette = b"".join(bytes(((i * 16) & 0xFF, (255 - i * 16) & 0xFF, (i * 8) & 0xFF, 0)) for i in range(256))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(rows), 3780, 3780, 256, 0)
    offset = 14 + 40 + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + palette + rows


def ico(width, height):
    # One 24-bit picture stored as a BMP without its file header, the AND mask after it.
    stride = (width * 3 + 3) & ~3
    mask_stride = ((width + 31) // 32) * 4
    rows = b"".join(bytes(reversed(colour(x, y))) * 1 for y in reversed(range(height)) for x in range(width))
    rows = b"".join(rows[y * width * 3:(y + 1) * width * 3] + b"\0" * (stride - width * 3) for y in range(height))
    info = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 24, 0, 0, 0, 0, 0, 0)
    image = info + rows + b"\0" * (mask_stride * height)
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", width, height, 0, 0, 1, 24, len(image), 22) + image


def tiff(width, height, bits, photometric, samples, separate=False, extra=(), orientation=1, tile=0, colormap=False):
    """An uncompressed little-endian TIFF of any sample depth: one strip, or tiles of tile x tile,
    per plane."""
    planes = samples if separate else 1
    per_plane = 1 if separate else samples
    mask = (1 << bits) - 1

    def pack(values):
        if bits == 16:
            return struct.pack("<%dH" % len(values), *values)
        held, have, out = 0, 0, bytearray()
        for v in values:
            held, have = (held << bits) | v, have + bits
            while have >= 8:
                have -= 8
                out.append((held >> have) & 0xFF)
        if have:
            out.append((held << (8 - have)) & 0xFF)
        return bytes(out)

    def block(plane, x0, y0, w, h):
        return b"".join(pack([((x + 3 * y + 17 * s) * 5) & mask for x in range(x0, x0 + w)
                              for s in range(plane, plane + per_plane)]) for y in range(y0, y0 + h))

    side_x, side_y = (tile, tile) if tile else (width, height)
    pieces = [block(p, x, y, side_x, side_y) for p in range(planes)
              for y in range(0, height, side_y) for x in range(0, width, side_x)]
    tags = {256: (4, [width]), 257: (4, [height]), 258: (3, [bits] * samples), 259: (3, [1]),
            262: (3, [photometric]), 274: (3, [orientation]), 277: (3, [samples]), 284: (3, [2 if separate else 1])}
    if tile:
        tags.update({322: (4, [tile]), 323: (4, [tile]), 324: (4, [0] * len(pieces)), 325: (4, [len(b) for b in pieces])})
    else:
        tags.update({273: (4, [0] * len(pieces)), 278: (4, [height]), 279: (4, [len(b) for b in pieces])})
    if extra:
        tags[338] = (3, list(extra))
    if colormap:
        tags[320] = (3, [(i * k) % 256 * 257 for k in (37, 11, 5) for i in range(1 << bits)])
    data_at = 8
    data = b"".join(pieces)
    offsets, at = [], data_at
    for b in pieces:
        offsets.append(at)
        at += len(b)
    tags[324 if tile else 273] = (4, offsets)
    ifd_at = data_at + len(data) + (len(data) & 1)
    values_at = ifd_at + 2 + 12 * len(tags) + 4
    entries, values = b"", b""
    for tag in sorted(tags):
        kind, items = tags[tag]
        raw = struct.pack("<%d%s" % (len(items), "H" if kind == 3 else "I"), *items)
        if len(raw) <= 4:
            field = raw.ljust(4, b"\0")
        else:
            field = struct.pack("<I", values_at + len(values))
            values += raw
        entries += struct.pack("<HHI", tag, kind, len(items)) + field
    header = b"II*\0" + struct.pack("<I", ifd_at)
    return header + data + b"\0" * (len(data) & 1) + struct.pack("<H", len(tags)) + entries + b"\0" * 4 + values


def kap(width, height, depth=3):
    colours = [(255, 255, 255), (0, 0, 0), (200, 30, 30), (30, 200, 30), (30, 30, 200), (240, 220, 120)]
    text = "VER/3.0\nBSB/NA=Seed chart,NU=1\n    RA=%d,%d,DU=254\nKNP/SC=5000,GD=WGS84\n    DX=10.0,DY=10.0\n" % (width, height)
    text += "".join("RGB/%d,%d,%d,%d\n" % ((i + 1,) + c) for i, c in enumerate(colours))
    text += "IFM/%d\n" % depth
    data = bytearray(text.encode() + b"\x1a\x00" + bytes([depth]))
    shift = 7 - depth
    mask = 0x7F >> depth
    offsets = []
    for y in range(height):
        offsets.append(len(data))
        data += bytes([y + 1])  # row numbers start at 1
        x = 0
        while x < width:
            c = 1 + (x // 5 + y) % len(colours)
            run = min(width - x, 3 + (x + y) % 9)
            count = run - 1
            if count <= mask:
                data.append(c << shift | count)
            else:
                data.append(0x80 | c << shift | (count >> 7) & mask)
                data.append(count & 0x7F)
            x += run
        data.append(0)
    index = len(data)
    for o in offsets:
        data += struct.pack(">I", o)
    data += struct.pack(">I", index)
    return bytes(data)


OZF2_START = b"\x78\x77\0\0\0\0\x40\x00\x01\x00\x36\x04\x00\x00"


def ozf2(across, down):
    width, height = across * 64, down * 64
    data = bytearray(OZF2_START)
    data += struct.pack("<IIIHHIIIIII", 40, width, height, 1, 8, 0, width * height, 0, 0, 0x100, 0x100)
    data += struct.pack("<IHfI", 0x77777777, 1, 100.0, 0x77777777)
    starts = []
    for t in range(across * down):
        starts.append(len(data))
        tile = bytes(((x // 8 + y // 8 + t) * 7) & 0xFF for y in range(64) for x in range(64))
        data += zlib.compress(tile, 9)
    starts.append(len(data))
    level = len(data)
    data += struct.pack("<IIhh", width, height, across, down)
    data += b"".join(struct.pack("<I", (i * 0x010307) & 0xFFFFFF) for i in range(256))
    data += b"".join(struct.pack("<I", s) for s in starts)
    table = len(data)
    data += struct.pack("<I", level)
    data += struct.pack("<I", table)
    return bytes(data)


OZFX3_KEY = bytes.fromhex("2D4A43F1279B694F365287EC5F4253229E8B2D833DD284BAD85B")


def encrypt(field, k):
    return bytes(b ^ ((OZFX3_KEY[i % 26] + k) & 0xFF) for i, b in enumerate(field))


def ozfx3(map_bytes, k0, k, filler):
    """The OZF2 map encrypted: a filler of `filler` bytes (k0 at its byte 0x93) and a version
    code after the first 14 bytes, every number after them and each tile's first 16 bytes
    encrypted with k."""
    src = bytes(map_bytes)
    shift = 1 + filler + 4
    u32 = lambda at: struct.unpack_from("<I", src, at)[0]
    out = bytearray(src[:14] + bytes([filler]) + bytes((i * 13) & 0xFF for i in range(filler)) + b"\0" * 4 + src[14:])
    out[:14] = b"\x80\x77" + encrypt(src[:14], k0)[2:]
    out[15 + 0x93] = k0
    out[15 + filler:19 + filler] = encrypt(struct.pack("<I", 0x0300), k0)

    def put(at, field):  # at: where the field lies in the OZF2 map
        out[at + shift:at + shift + len(field)] = encrypt(field, k)

    put(14, src[14:54])
    table = u32(len(src) - 4)
    put(len(src) - 4, struct.pack("<I", table + shift))
    levels = struct.unpack_from("<H", src, 58)[0]
    for n in range(levels):
        header = u32(table + 4 * n)
        put(table + 4 * n, struct.pack("<I", header + shift))
        put(header, src[header:header + 4])
        put(header + 4, src[header + 4:header + 8])
        put(header + 8, src[header + 8:header + 10])
        put(header + 10, src[header + 10:header + 12])
        put(header + 12, src[header + 12:header + 1036])
        tiles = struct.unpack_from("<hh", src, header + 8)
        count = tiles[0] * tiles[1]
        for t in range(count + 1):
            start = u32(header + 1036 + 4 * t)
            put(header + 1036 + 4 * t, struct.pack("<I", start + shift))
            if t < count:
                put(start, src[start:min(start + 16, u32(header + 1040 + 4 * t))])
    return bytes(out)


def mjp(width, height, pieces):
    """pieces: (x, y, bytes) in record order."""
    records = b""
    blob = b""
    for x, y, piece in pieces:
        records += struct.pack("<IIIIII", x, y, 0, 0, len(blob), len(piece))
        blob += piece
    base = 28 + len(records)
    return struct.pack("<4sIIIIII", b"MJP1", 1, base, 0, width, height, len(pieces)) + records + blob


def damaged_kaps():
    """Charts that take the reader's recovery: an index of zeros, no index at all, a depth in
    IFM/ the rows do not fit."""
    chart = bytes(kap(40, 12, 3))
    index = struct.unpack(">I", chart[-4:])[0]
    zeroed = chart[:index] + b"\0" * (len(chart) - 4 - index) + chart[-4:]
    return {
        "chart-index-zeroed.kap": zeroed,
        "chart-no-index.kap": chart[:index],
        "chart-ifm7-rows-d3.kap": chart.replace(b"IFM/3", b"IFM/7"),
    }


def main():
    conv = os.path.abspath(sys.argv[1])
    small = bmp24(21, 13)
    put("kap_fuzz", "chart-d3.kap", kap(40, 12, 3))
    put("kap_fuzz", "chart-d7.kap", kap(300, 3, 7))
    for name, data in damaged_kaps().items():
        put("kap_fuzz", name, data)
    put("ozf2_fuzz", "map-2x1.ozf2", ozf2(2, 1))
    put("ozf2_fuzz", "map-1x1.ozf2", ozf2(1, 1))
    put("ozf2_fuzz", "map-2x1.ozfx3", ozfx3(ozf2(2, 1), 0x3C, 0xC6, 0x94))
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "seed.bmp")
        with open(src, "wb") as f:
            f.write(small)
        exported = {"bmp": small}
        for fmt in ("gif", "jpeg", "png", "tiff"):
            subprocess.run([conv, "export", "-q", "--format", fmt, "-o", tmp, src], check=True)
            with open(os.path.join(tmp, "seed." + fmt), "rb") as f:
                exported[fmt] = f.read()
        exported["ico"] = ico(16, 16)
        exported["bmp8"] = bmp8(19, 7)
        # TIFF layouts libtiff's RGBA reader does not take, read from their samples.
        exported["tiff-grey12"] = tiff(9, 7, 12, 1, 1)
        exported["tiff-rgb4-planes"] = tiff(7, 5, 4, 2, 3, separate=True)
        exported["tiff-palette9"] = tiff(6, 5, 9, 3, 1, colormap=True)
        exported["tiff-cmyk16-extra"] = tiff(5, 4, 16, 5, 5, extra=(0,))
        exported["tiff-rgb-nir-tiles"] = tiff(20, 18, 8, 2, 4, extra=(0,), orientation=6, tile=16)
        exported["tiff-bilevel-turned"] = tiff(13, 3, 1, 0, 1, orientation=8)
        type_byte = {"bmp": 1, "bmp8": 1, "gif": 2, "jpeg": 3, "png": 4, "ico": 5, "tiff": 6}
        for name, data in exported.items():
            put("decode_memory_fuzz", name, bytes([type_byte[name.split("-")[0]]]) + data)
            put("load_file_fuzz", name, data)
        put("mjp_fuzz", "two-pieces.mjp", mjp(30, 20, [(0, 0, exported["png"]), (12, 9, exported["bmp8"])]))
        put("mjp_fuzz", "jpeg-gif.mjp", mjp(25, 25, [(4, 0, exported["jpeg"]), (0, 14, exported["gif"])]))

        big = os.path.join(tmp, "seedmap.bmp")
        with open(big, "wb") as f:
            f.write(bmp24(48, 36, 12))
        for fmt, depth, zoom in (("gif", "8", "none"), ("png", "8", "none"), ("jpeg", "24", "none"), ("bmp", "8", "none"),
                                 ("tiff", "8", "none")):
            subprocess.run([conv, "convert", "-q", "--tile", "32x32", "--preview", "128x128", "--zoom", zoom,
                            "--tile-format", fmt, "--depth", depth, "-o", tmp, big], check=True)
            with open(os.path.join(tmp, "seedmap.zmt2"), "rb") as f:
                data = f.read()
            if len(data) <= 8 * 1024:
                put("zmt2_mosaic_fuzz", fmt + ".zmt2", data)
                put("zmt2_preview_fuzz", fmt + ".zmt2", data)
            os.remove(os.path.join(tmp, "seedmap.zmt2"))


if __name__ == "__main__":
    main()
