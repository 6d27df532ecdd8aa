// Accuracy of ResizeIMG against a cubic-spline interpolation of the same image,
// zoom by zoom. The fourfold integration of the least-squares resizer amplifies
// rounding about as zoom^4; this table is what its largest accepted zoom rests on.
//
//   resize_accuracy [image.bmp [crop [zoom ...]]]
//
// Crops a crop x crop square from the centre of the 8-bit BMP (default: the
// bundled sample fingerprint, 96 x 96) and prints, per zoom, the largest and the
// mean difference in grey levels over interior pixels (more than 3 input pixels
// from every edge) and the largest over the whole output.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imgconv.h"

namespace {

// Interpolating cubic B-spline coefficients under whole-sample mirror ends,
// solved as the tridiagonal system (c[i-1] + 4 c[i] + c[i+1]) / 6 = f[i] with
// c[-1] = c[1] and c[n] = c[n-2]; independent of the library's recursive filters.
std::vector<double> cubic_coefficients(const std::vector<double>& f) {
  const size_t n = f.size();
  if (n == 1) return f;
  std::vector<double> lower(n, 1.0 / 6), diag(n, 4.0 / 6), upper(n, 1.0 / 6), rhs = f;
  upper[0] = 2.0 / 6;
  lower[n - 1] = 2.0 / 6;
  for (size_t i = 1; i < n; ++i) {
    const double m = lower[i] / diag[i - 1];
    diag[i] -= m * upper[i - 1];
    rhs[i] -= m * rhs[i - 1];
  }
  std::vector<double> c(n);
  c[n - 1] = rhs[n - 1] / diag[n - 1];
  for (size_t i = n - 1; i-- > 0;) c[i] = (rhs[i] - upper[i] * c[i + 1]) / diag[i];
  return c;
}

double cubic_bspline(double x) {
  const double a = std::fabs(x);
  if (a < 1) return 2.0 / 3 - a * a + a * a * a / 2;
  if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
  return 0;
}

int mirror(int k, int n) {
  if (n == 1) return 0;
  const int period = 2 * n - 2;
  k = std::abs(k) % period;
  return k < n ? k : period - k;
}

// The spline through f evaluated at l / zoom for l = 0 .. m - 1.
std::vector<double> interpolate_line(const std::vector<double>& f, int m, double zoom) {
  const std::vector<double> c = cubic_coefficients(f);
  std::vector<double> out(m);
  for (int l = 0; l < m; ++l) {
    const double t = l / zoom;
    const int k0 = static_cast<int>(std::floor(t));
    double v = 0;
    for (int k = k0 - 1; k <= k0 + 2; ++k) v += c[mirror(k, static_cast<int>(f.size()))] * cubic_bspline(t - k);
    out[l] = v;
  }
  return out;
}

bool load_bmp(const std::string& path, std::vector<unsigned char>* pixels, int* w, int* h) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<unsigned char> file;
  unsigned char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) file.insert(file.end(), buf, buf + got);
  std::fclose(f);
  unsigned char* raw = nullptr;
  if (BMP2RAW(file.data(), static_cast<int32_t>(file.size()), &raw, w, h) != CONV_SUCCESS) return false;
  pixels->assign(raw, raw + static_cast<size_t>(*w) * *h);
  free_VANTRO_mem(raw);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : IMGCONV_SAMPLE_BMP;
  const int crop = argc > 2 ? std::atoi(argv[2]) : 96;
  std::vector<double> zooms;
  for (int i = 3; i < argc; ++i) zooms.push_back(std::atof(argv[i]));
  if (zooms.empty()) zooms = {1, 2, 4, 6, 8, 10, 11, 12, 13, 14, 15, 16, 18, 20, 25, 30, 40, 50};

  std::vector<unsigned char> image;
  int width = 0, height = 0;
  if (!load_bmp(path, &image, &width, &height) || crop < 2 || crop > width || crop > height) {
    std::fprintf(stderr, "cannot read a %d x %d crop from %s\n", crop, crop, path.c_str());
    return 1;
  }
  const int x0 = (width - crop) / 2, y0 = (height - crop) / 2;
  std::vector<unsigned char> src(static_cast<size_t>(crop) * crop);
  for (int i = 0; i < crop; ++i)
    for (int j = 0; j < crop; ++j) src[i * crop + j] = image[(y0 + i) * width + x0 + j];

  std::printf("%s, %d x %d crop\n%8s %14s %14s %12s\n", path.c_str(), crop, crop, "zoom",
              "interior max", "interior mean", "whole max");
  for (const double zoom : zooms) {
    unsigned char* dst = nullptr;
    int32_t ow = 0, oh = 0;
    if (ResizeIMG(src.data(), crop, crop, zoom, zoom, &dst, &ow, &oh) != CONV_SUCCESS) {
      std::printf("%8g %14s\n", zoom, "refused");
      continue;
    }
    // Separable reference: rows, then columns of the row result.
    std::vector<double> rows(static_cast<size_t>(ow) * crop);
    for (int i = 0; i < crop; ++i) {
      const std::vector<double> line(src.begin() + i * crop, src.begin() + (i + 1) * crop);
      const std::vector<double> out = interpolate_line(line, ow, zoom);
      std::copy(out.begin(), out.end(), rows.begin() + static_cast<size_t>(i) * ow);
    }
    const double margin = 3.0;
    double interior_max = 0, interior_sum = 0, whole_max = 0;
    size_t interior_count = 0;
    std::vector<double> column(crop);
    for (int j = 0; j < ow; ++j) {
      for (int i = 0; i < crop; ++i) column[i] = rows[static_cast<size_t>(i) * ow + j];
      const std::vector<double> ref = interpolate_line(column, oh, zoom);
      const bool inside_x = j / zoom > margin && j / zoom < crop - 1 - margin;
      for (int i = 0; i < oh; ++i) {
        const double expected = std::clamp(ref[i], 0.0, 255.0);
        const double d = std::fabs(dst[static_cast<size_t>(i) * ow + j] - expected);
        whole_max = std::max(whole_max, d);
        if (inside_x && i / zoom > margin && i / zoom < crop - 1 - margin) {
          interior_max = std::max(interior_max, d);
          interior_sum += d;
          ++interior_count;
        }
      }
    }
    free_VANTRO_mem(dst);
    std::printf("%8g %14.2f %14.3f %12.2f\n", zoom, interior_max,
                interior_count ? interior_sum / interior_count : 0.0, whole_max);
  }
  return 0;
}
