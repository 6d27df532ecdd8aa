// Helpers for image tests that cross-check files with outside tools
// (Pillow, ImageMagick, OpenJPEG's command-line programs).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/test_util.h"

// Pixels as an outside reader sees them.
struct Pixels {
  int width = 0, height = 0;
  Bytes data;  // row by row, top row first, channels interleaved
};

// Smooth gradients with texture: compresses like a real photograph would.
inline Bytes synthetic_grey(int w, int h) {
  Bytes raw(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double v = 128 + 60 * std::sin(x * 0.07) * std::cos(y * 0.05) +
                       30 * std::sin((x + 2 * y) * 0.31) + ((x * 7 + y * 13) % 17) - 8;
      raw[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  return raw;
}

inline std::string sh_quote(const std::string& s) { return "'" + s + "'"; }

// Reads an image file with Pillow, converted to mode ("L", "RGB", "I").
// For "I" each sample is written as two bytes, big-endian.
inline bool pil_read(const std::string& path, const std::string& mode, Pixels* px) {
  const std::string dump = path + ".dump";
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]); im.load()\n"
      "m = sys.argv[2]\n"
      "im = im.convert(m) if m != 'I' else im\n"
      "w, h = im.size\n"
      "if m == 'I':\n"
      "    data = b''.join(int(v).to_bytes(2, 'big') for v in im.getdata())\n"
      "else:\n"
      "    data = im.tobytes()\n"
      "open(sys.argv[3], 'wb').write(b'%d %d\\n' % (w, h) + data)\n";
  const std::string script_path = path + ".py";
  write_file(script_path, reinterpret_cast<const uint8_t*>(script.data()), script.size());
  const int rc = run_command(python() + " " + sh_quote(script_path) + " " + sh_quote(path) + " " + mode +
                             " " + sh_quote(dump) + " 2>/dev/null");
  std::remove(script_path.c_str());
  if (rc != 0) return false;
  Bytes all = read_file(dump);
  std::remove(dump.c_str());
  const auto nl = std::find(all.begin(), all.end(), '\n');
  if (nl == all.end()) return false;
  if (std::sscanf(std::string(all.begin(), nl).c_str(), "%d %d", &px->width, &px->height) != 2)
    return false;
  px->data.assign(nl + 1, all.end());
  return true;
}

// Writes an image with Pillow from raw bytes of the given mode; extra is
// Python keyword arguments for save().
inline bool pil_write(const std::string& path, const std::string& mode, int w, int h,
                      const Bytes& data, const std::string& extra = "") {
  const std::string raw = path + ".raw";
  write_file(raw, data.data(), data.size());
  const std::string cmd = python() + " -c \"import sys; from PIL import Image; "
                          "Image.frombytes('" + mode + "', (" + std::to_string(w) + "," +
                          std::to_string(h) + "), open(sys.argv[1],'rb').read()).save(sys.argv[2]" +
                          extra + ")\" " + sh_quote(raw) + " " + sh_quote(path) + " 2>/dev/null";
  const int rc = run_command(cmd);
  std::remove(raw.c_str());
  return rc == 0;
}

inline double psnr(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return -1;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    se += d * d;
  }
  if (se == 0) return 1e9;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / se);
}

// Offset of the codestream in a JP2 file (after the "jp2c" box header), or npos.
inline size_t codestream_offset(const Bytes& f) {
  size_t at = 0;
  while (at + 8 <= f.size()) {
    const uint32_t len = static_cast<uint32_t>(f[at]) << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3];
    if (std::string(f.begin() + at + 4, f.begin() + at + 8) == "jp2c") return at + 8;
    if (len < 8) return std::string::npos;
    at += len;
  }
  return std::string::npos;
}

// Offset of the first main-header segment with the given marker code
// (the byte after FF), pointing at its length field; npos when absent.
inline size_t find_segment(const Bytes& f, size_t cs, uint8_t code) {
  if (cs == std::string::npos || cs + 2 > f.size() || f[cs] != 0xFF || f[cs + 1] != 0x4F)
    return std::string::npos;
  size_t at = cs + 2;
  while (at + 4 <= f.size() && f[at] == 0xFF && f[at + 1] != 0x90) {
    if (f[at + 1] == code) return at + 2;
    at += 2 + (static_cast<size_t>(f[at + 2]) << 8 | f[at + 3]);
  }
  return std::string::npos;
}
