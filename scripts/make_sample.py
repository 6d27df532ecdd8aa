#!/usr/bin/env python3
"""Writes the bundled sample: a deterministic synthetic fingerprint-like
ridge pattern (800 x 750, 8-bit grey BMP). Run with /usr/bin/python3."""
import struct
import sys

import numpy as np

W, H = 800, 750


def ridge_image():
    rng = np.random.default_rng(20261215)
    y, x = np.mgrid[0:H, 0:W].astype(np.float64)
    cx, cy = W * 0.5, H * 0.45
    dx, dy = (x - cx) / W, (y - cy) / H
    # Loop-like orientation: ridges circle a core and flatten towards the bottom.
    r = np.hypot(dx * 1.1, dy)
    theta = np.arctan2(dy, dx)
    phase = 2 * np.pi * (r * 38.0 + 0.9 * np.sin(theta * 2.0) * r * 4.0 + dy * 6.0 * (dy > 0))
    ridges = np.cos(phase)
    # Finger outline: an ellipse with a soft edge; paper white outside.
    ex, ey = (x - cx) / (W * 0.42), (y - H * 0.52) / (H * 0.48)
    mask = np.clip((1.0 - (ex * ex + ey * ey)) * 6.0, 0.0, 1.0)
    pressure = 0.75 + 0.25 * np.cos(dx * 5.0) * np.cos(dy * 4.0)
    noise = rng.normal(0.0, 18.0, size=(H, W))
    grey = 235.0 - mask * pressure * (ridges * 0.5 + 0.5) * 190.0 + noise * mask + rng.normal(0.0, 4.0, size=(H, W))
    return np.clip(np.rint(grey), 0, 255).astype(np.uint8)


def bmp_bytes(img):
    h, w = img.shape
    stride = (w + 3) // 4 * 4
    pixels = bytearray()
    for row in img[::-1]:
        pixels += row.tobytes() + bytes(stride - w)
    header = b"BM" + struct.pack("<IHHI", 1078 + len(pixels), 0, 0, 1078)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(pixels), 0, 0, 0, 0)
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
    return header + info + palette + bytes(pixels)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "Samples/data/fingerprint.bmp"
    with open(out, "wb") as f:
        f.write(bmp_bytes(ridge_image()))
