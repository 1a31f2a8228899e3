#!/usr/bin/env python3
"""Hand-made hostile files given to zmt2conv: tiny files declaring giant pictures, absurd headers,
files cut short of every input kind, links and folders in the way. Each must end within a second
and 50 MB, by exit status 1 and a reason (0 with a warning for a cut file the readers mend), never
by a signal. Run from the repository:

  tests/audit/hostile.py ZMT2CONV CRAFT_CHARTS WORK

Prints a line a case (time, peak memory, status, last message line), a FAIL line for each that
breaks a rule, and exit status 1 when any did.
"""
import os
import shutil
import struct
import subprocess
import sys
import time

PROGRAM, CRAFT, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SEEDS = os.path.join(ROOT, "fuzz", "corpus")
LIMIT_SECONDS, LIMIT_MB = 1.0, 50
failures = 0


def peak_of(args, cwd):
    """Runs args and returns (status, seconds, peak MB, output) through wait4."""
    began = time.time()
    p = subprocess.Popen(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = b""
    deadline = began + 30
    os.set_blocking(p.stdout.fileno(), False)
    while True:
        pid, status, usage = os.wait4(p.pid, os.WNOHANG)
        try:
            chunk = p.stdout.read()
            if chunk:
                out += chunk
        except (BlockingIOError, TypeError):
            pass
        if pid:
            break
        if time.time() > deadline:
            p.kill()
        time.sleep(0.005)
    try:
        out += p.stdout.read() or b""
    except (BlockingIOError, TypeError):
        pass
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, time.time() - began, usage.ru_maxrss / 1024, out.decode(errors="replace").strip()


def check(case, args, cwd, expect, mended_ok=False, untouched=(), success_ok=False):
    """expect: a text the message must hold when the run is refused."""
    global failures
    before = {p: open(p, "rb").read() for p in untouched}
    rc, seconds, mb, out = peak_of(args, cwd)
    last = out.splitlines()[-1] if out else ""
    problems = []
    if rc < 0:
        problems.append(f"signal {-rc}")
    elif rc == 0 and not success_ok and not (mended_ok and "arning" in out):
        problems.append("exit 0" + ("" if mended_ok else " for a hostile file"))
    elif rc not in (0, 1):
        problems.append(f"exit {rc}")
    if rc == 1 and expect and expect not in out:
        problems.append(f"reason is not '{expect}'")
    if seconds > LIMIT_SECONDS:
        problems.append(f"{seconds:.2f} s")
    if mb > LIMIT_MB:
        problems.append(f"{mb:.0f} MB")
    for p, data in before.items():
        if not os.path.isfile(p) or open(p, "rb").read() != data:
            problems.append(f"{p} changed")
    print(f"{'FAIL' if problems else 'ok  '} {case}: {seconds:.2f} s, {mb:.0f} MB, exit {rc}: {last[:150]}"
          + (f"  <- {', '.join(problems)}" if problems else ""), flush=True)
    failures += bool(problems)


def put(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def chart_with_size(chart, width, height):
    start = chart.index(b"RA=")
    end = chart.index(b",", chart.index(b",", start) + 1)
    return chart[:start] + b"RA=%b,%b" % (width, height) + chart[end:]


def rle_bmp(width, height, stream):
    palette = bytes(4 * 256)
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(stream), 2835, 2835, 256, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(stream), 0, 0, offset) + info + palette + stream


def plain_bmp(width, height, bits):
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, 0, 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54 + 16, 0, 0, 54) + info + bytes(16)


def png_of_size(width, height):
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\0" * 16)) + chunk(b"IEND", b""))


def gif_of_size(width, height):
    return (b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0) + bytes(6)
            + b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x02\x02\x4c\x01\x00;")


def jpeg_of_size(width, height):
    sof = b"\xff\xc0" + struct.pack(">HBHHB", 11, 8, height, width, 1) + b"\x01\x11\x00"
    return b"\xff\xd8" + sof + b"\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00" + bytes(8) + b"\xff\xd9"


def tiff_of_size(width, height):
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, 8), (277, 3, 1, 1), (278, 4, 1, height), (279, 4, 1, width * height)]
    ifd = struct.pack("<H", len(entries)) + b"".join(
        struct.pack("<HHII", t, k, n, v) if k == 4 else struct.pack("<HHIHH", t, k, n, v, 0) for t, k, n, v in entries)
    return b"II*\0" + struct.pack("<I", 8) + ifd + b"\0\0\0\0"


def zmt2_with_size(data, width, height):
    return data[:48] + struct.pack("<II", width, height) + data[56:]


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    charts, d = os.path.join(WORK, "charts"), os.path.join(WORK, "files")
    os.makedirs(charts)
    os.makedirs(d)
    subprocess.run([CRAFT, charts], check=True, capture_output=True)
    chart = open(os.path.join(charts, "small-intact.kap"), "rb").read()
    budget = "over the pixel budget"

    def convert(name):
        return [PROGRAM, "convert", "-q", name]

    def export(name):
        return [PROGRAM, "export", "-q", "--format", "png", "-o", name + ".out.png", name]

    # Tiny files declaring giant pictures, and absurd headers.
    giant = [
        ("chart 1073741824 x 1", "giant1.kap", chart_with_size(chart, b"1073741824", b"1"), "pixels"),
        ("chart 32768 x 32768", "giant2.kap", chart_with_size(chart, b"32768", b"32768"), "pixels"),
        ("chart 30030 x 20020", "giant3.kap", chart_with_size(chart, b"30030", b"20020"), "pixels"),
        ("chart 2000000000 x 1", "giant4.kap", chart_with_size(chart, b"2000000000", b"1"), budget),
        ("chart 200 x 150000000", "giant5.kap", chart_with_size(chart, b"200", b"150000000"), ""),
        ("chart 0 x 0", "zero.kap", chart_with_size(chart, b"0", b"0"), ""),
        ("chart -5 x 10", "negative.kap", chart_with_size(chart, b"-5", b"10"), ""),
        ("chart 99999999999999999999 x 1", "overflow.kap", chart_with_size(chart, b"99999999999999999999", b"1"), ""),
        ("RLE BMP 32768 x 32768, one run", "rle.bmp", rle_bmp(32768, 32768, b"\xff\x01\x00\x01"), "pixels"),
        ("RLE BMP 46340 x 46340", "rle-big.bmp", rle_bmp(46340, 46340, b"\xff\x01\x00\x01"), budget),
        ("BMP 24-bit 20000 x 20000, no pixels", "plain24.bmp", plain_bmp(20000, 20000, 24), ""),
        ("BMP 32-bit 16384 x -16384, no pixels", "plain32.bmp", plain_bmp(16384, -16384, 32), ""),
        ("BMP -1 x 2147483647", "absurd.bmp", plain_bmp(-1, 2147483647, 8), ""),
        ("PNG 32768 x 32768, 16 bytes of pixels", "giant.png", png_of_size(32768, 32768), ""),
        ("PNG 2147483647 x 1", "wide.png", png_of_size(2147483647, 1), ""),
        ("GIF 65535 x 65535", "giant.gif", gif_of_size(65535, 65535), budget),
        ("GIF 30000 x 30000", "big.gif", gif_of_size(30000, 30000), ""),
        ("JPEG 65500 x 65500", "giant.jpeg", jpeg_of_size(65500, 65500), budget),
        ("JPEG 30000 x 30000", "big.jpeg", jpeg_of_size(30000, 30000), ""),
        ("TIFF 32768 x 32768 one strip", "giant.tiff", tiff_of_size(32768, 32768), ""),
        ("TIFF 4000000000 x 1", "wide.tiff", tiff_of_size(4000000000, 1), ""),
    ]
    zmt2 = open(os.path.join(SEEDS, "zmt2_mosaic_fuzz", "gif.zmt2"), "rb").read()
    giant += [("ZMT2 declaring 40000 x 40000", "giant.zmt2", zmt2_with_size(zmt2, 40000, 40000), ""),
              ("ZMT2 declaring 0 x 0", "zero.zmt2", zmt2_with_size(zmt2, 0, 0), "")]
    for case, name, data, reason in giant:
        put(d, name, data)
        for verb in (convert, export):
            check(f"{case} ({len(data)} bytes), {verb(name)[1]}", verb(name), d, reason)

    # Files cut short, of every input kind.
    inputs = [("kap", os.path.join(charts, "small-intact.kap"))]
    for folder in ("ozf2_fuzz", "mjp_fuzz", "zmt2_mosaic_fuzz", "decode_memory_fuzz"):
        for n in sorted(os.listdir(os.path.join(SEEDS, folder))):
            ext = {"bmp8": "bmp"}.get(n, n) if "." not in n else n.rsplit(".", 1)[1]
            inputs.append((ext, os.path.join(SEEDS, folder, n)))
    for ext, path in inputs:
        data = open(path, "rb").read()
        for keep in (0, 1, 8, 16, 64, len(data) // 4, len(data) // 2, len(data) * 9 // 10, len(data) - 1):
            name = f"cut-{os.path.basename(path).replace('.', '-')}-{keep}.{ext}"
            put(d, name, data[:keep])
            check(f"{os.path.basename(path)} cut to {keep} of {len(data)} bytes", export(name), d, "", mended_ok=True)

    # Links and folders in the way of the input.
    os.symlink("nowhere.kap", os.path.join(d, "dangling.kap"))
    os.symlink("loop.kap", os.path.join(d, "loop.kap"))
    os.mkdir(os.path.join(d, "folder.kap"))
    os.mkfifo(os.path.join(d, "pipe.kap"))
    os.symlink("/dev/zero", os.path.join(d, "zero-device.bmp"))
    os.symlink("/dev/urandom", os.path.join(d, "random-device.kap"))
    for case, name, reason in [("a link to nothing", "dangling.kap", "No such file"),
                               ("a link to itself", "loop.kap", "Too many levels"),
                               ("a folder", "folder.kap", "Is a directory"),
                               ("a named pipe", "pipe.kap", ""),
                               ("a link to /dev/zero", "zero-device.bmp", ""),
                               ("a link to /dev/urandom", "random-device.kap", "")]:
        check(f"input is {case}", convert(name), d, reason)

    # Links and folders in the way of the output.
    o = os.path.join(WORK, "outputs")
    os.makedirs(o)
    victim = put(WORK, "victim.txt", b"a file of the user's elsewhere\n")
    cases = [("a folder", lambda p: os.mkdir(p), "folder"),
             ("a link to a file elsewhere", lambda p: os.symlink(victim, p), ""),
             ("a link to nothing", lambda p: os.symlink(os.path.join(WORK, "none"), p), ""),
             ("a named pipe", lambda p: os.mkfifo(p), "not a regular file"),
             ("a link to /dev/null", lambda p: os.symlink("/dev/null", p), "not a regular file")]
    for i, (case, make, reason) in enumerate(cases):
        sub = os.path.join(o, str(i))
        os.makedirs(sub)
        put(sub, "c.kap", chart)
        make(os.path.join(sub, "c.zmt2"))
        # A link at the output name is replaced, never followed.
        check(f"output name is {case}", convert("c.kap"), sub, reason, untouched=[victim],
              success_ok=not reason)
    sub = os.path.join(o, "bak")
    os.makedirs(sub)
    put(sub, "c.kap", chart)
    put(sub, "c.zmt2", b"previous")
    os.mkdir(os.path.join(sub, "c.zmt2.bak"))
    check("backup name is a folder", convert("c.kap"), sub, "the backup name is a folder",
          untouched=[os.path.join(sub, "c.zmt2")])
    sub = os.path.join(o, "lock")
    os.makedirs(sub)
    put(sub, "c.kap", chart)
    check("output folder is a file", [PROGRAM, "convert", "-q", "-o", os.path.join(sub, "c.kap", "x.zmt2"), "c.kap"],
          sub, "Not a directory")
    print(f"{failures} cases broke a rule")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
