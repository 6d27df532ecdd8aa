#!/usr/bin/python3
"""Times our exports beside their peers, in one process, on one image.

Ours: the library's exports loaded through ctypes from the imgconv_peers
module. Peers: Pillow (Lanczos resize, bicubic rotation) and JPEG 2000
decoding through OpenJPEG (our JP2K2BMP, and Pillow's own decoder) of the
same image encoded by BMP2JP2K. Each figure is the median of 9 calls, taken
in 3 rounds; the line shows the median of the rounds and their range.

    /usr/bin/python3 bench/peers.py [--keep-heap] [path/to/libimgconv_peers.so] [image.bmp]

With --keep-heap the C heap keeps the pages that a call frees (glibc's
MALLOC_TRIM_THRESHOLD_ and MALLOC_MMAP_THRESHOLD_, set before the process
starts), so that repeated calls do not fault their buffers in afresh; on a
virtual machine a fresh page can cost tens of microseconds.
"""
import ctypes as C
import io
import os
import statistics
import sys
import time

from PIL import Image

KEEP_HEAP = {"MALLOC_TRIM_THRESHOLD_": str(1 << 30), "MALLOC_MMAP_THRESHOLD_": str(32 << 20)}
args = sys.argv[1:]
if args and args[0] == "--keep-heap":
    args = args[1:]
    if any(os.environ.get(k) != v for k, v in KEEP_HEAP.items()):
        os.execve(sys.executable, [sys.executable, os.path.abspath(__file__), "--keep-heap"] + args,
                  {**os.environ, **KEEP_HEAP})
    HEAP = "heap keeps freed pages"
else:
    HEAP = "default heap"

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIB = args[0] if len(args) > 0 else os.path.join(ROOT, "build", "bench", "libimgconv_peers.so")
BMP = args[1] if len(args) > 1 else os.path.join(ROOT, "Samples", "data", "fingerprint.bmp")
CALLS, ROUNDS = 9, 3

lib = C.CDLL(LIB)
u8p = C.POINTER(C.c_ubyte)
i32 = C.c_int32
lib.free_VANTRO_mem.argtypes = [C.c_void_p]
lib.BMP2RAW.argtypes = [C.c_char_p, i32, C.POINTER(u8p), C.POINTER(i32), C.POINTER(i32)]
lib.RAW2WSQ.argtypes = [C.c_char_p, i32, i32, C.c_float, C.POINTER(u8p), C.POINTER(i32)]
lib.WSQ2RAW.argtypes = [C.c_char_p, i32, C.POINTER(u8p), C.POINTER(i32), C.POINTER(i32)]
lib.BMP2JP2K.argtypes = [C.c_char_p, i32, C.c_float, C.POINTER(u8p), C.POINTER(i32)]
lib.JP2K2BMP.argtypes = [C.c_char_p, i32, C.POINTER(u8p), C.POINTER(i32)]
lib.ResizeIMG.argtypes = [C.c_char_p, i32, i32, C.c_double, C.c_double, C.POINTER(u8p),
                          C.POINTER(i32), C.POINTER(i32)]
lib.RotateIMG.argtypes = [C.c_char_p, i32, i32, C.c_double, i32, C.POINTER(u8p),
                          C.POINTER(i32), C.POINTER(i32)]
for f in ("BMP2RAW", "RAW2WSQ", "WSQ2RAW", "BMP2JP2K", "JP2K2BMP", "ResizeIMG", "RotateIMG"):
    getattr(lib, f).restype = i32


def take(ptr, size):
    """Copies an output buffer of ours into bytes and releases it."""
    data = C.string_at(ptr, size)
    lib.free_VANTRO_mem(ptr)
    return data


def call(f, *args, sized=True):
    """Runs one export whose last out-parameters are buffer, then one or two
    integers; returns (bytes, integers...)."""
    out = u8p()
    a, b = i32(), i32()
    extra = (C.byref(a), C.byref(b)) if sized else (C.byref(a),)
    rc = f(*args, C.byref(out), *extra)
    if rc != 1:
        raise RuntimeError(f"{f.__name__} returned {rc}")
    size = a.value * b.value if sized else a.value
    return (take(out, size), a.value, b.value) if sized else (take(out, size), a.value)


def timed(fn):
    rounds = []
    for _ in range(ROUNDS):
        t = []
        for _ in range(CALLS):
            t0 = time.perf_counter()
            fn()
            t.append((time.perf_counter() - t0) * 1e3)
        rounds.append(statistics.median(t))
    return statistics.median(rounds), min(rounds), max(rounds)


bmp = open(BMP, "rb").read()
raw, w, h = call(lib.BMP2RAW, bmp, len(bmp))
img = Image.frombytes("L", (w, h), raw)

wsq, _ = call(lib.RAW2WSQ, raw, w, h, 0.75, sized=False)
jp2, _ = call(lib.BMP2JP2K, bmp, len(bmp), 0.1, sized=False)
half = call(lib.ResizeIMG, raw, w, h, 0.5, 0.5)
double = call(lib.ResizeIMG, raw, w, h, 2.0, 2.0)
turned = call(lib.RotateIMG, raw, w, h, 17.0, 255)

rows = [
    ("RAW2WSQ 0.75 bpp", lambda: call(lib.RAW2WSQ, raw, w, h, 0.75, sized=False),
     None, None),
    ("WSQ2RAW", lambda: call(lib.WSQ2RAW, wsq, len(wsq)),
     "JP2K2BMP (OpenJPEG)", lambda: call(lib.JP2K2BMP, jp2, len(jp2), sized=False)),
    ("WSQ2RAW", lambda: call(lib.WSQ2RAW, wsq, len(wsq)),
     "Pillow JPEG 2000 open+load", lambda: Image.open(io.BytesIO(jp2)).load()),
    ("ResizeIMG 0.5", lambda: call(lib.ResizeIMG, raw, w, h, 0.5, 0.5),
     "Pillow resize Lanczos", lambda: img.resize((half[1], half[2]), Image.LANCZOS)),
    ("ResizeIMG 2", lambda: call(lib.ResizeIMG, raw, w, h, 2.0, 2.0),
     "Pillow resize Lanczos", lambda: img.resize((double[1], double[2]), Image.LANCZOS)),
    ("RotateIMG 17", lambda: call(lib.RotateIMG, raw, w, h, 17.0, 255),
     "Pillow rotate bicubic expand",
     lambda: img.rotate(17, resample=Image.BICUBIC, expand=True, fillcolor=255)),
]

print(f"{os.path.basename(BMP)}: {w} x {h}; WSQ {len(wsq)} bytes, JP2 {len(jp2)} bytes; "
      f"median of {CALLS} calls, {ROUNDS} rounds (range of the rounds); {HEAP}")
print(f"{'ours':18} {'ms':>22}   {'peer':30} {'ms':>22}   ours/peer")
for name, ours, peer_name, peer in rows:
    m, lo, hi = timed(ours)
    line = f"{name:18} {m:8.2f} ({lo:6.2f}-{hi:6.2f})"
    if peer is not None:
        pm, plo, phi = timed(peer)
        line += f"   {peer_name:30} {pm:8.2f} ({plo:6.2f}-{phi:6.2f})   {m / pm:6.2f}"
    print(line)
