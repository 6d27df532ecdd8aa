/*
 * Allocates image records. image_create validates each component's geometry and the running sample
 * total, then builds the record in stages. Every samples pointer is nulled before any plane is
 * allocated, so image_destroy can release a partly built record. image_create_uniform fills
 * same-sized geometry for up to four components and defers to image_create.
 */
#include "imgfmt/image.h"

#include <cstdlib>
#include <new>

ImgRecord* image_create(int numcomps, const ImgComponent* geometry, ColourFamily colour) {
  if (numcomps <= 0 || numcomps > 16384) return nullptr;
  uint64_t total = 0;
  for (int i = 0; i < numcomps; ++i) {
    const ImgComponent& g = geometry[i];
    if (g.width <= 0 || g.height <= 0 || g.hstep <= 0 || g.vstep <= 0 || g.prec <= 0 ||
        g.prec > 32)
      return nullptr;
    total += static_cast<uint64_t>(g.width) * static_cast<uint64_t>(g.height);
    // Checked after each addition: two 20000 x 20000 components pass alone but fail together,
    // since 800 million exceeds about 537 million.
    if (total > kMaxRecordSamples) return nullptr;
  }

  auto* img = new (std::nothrow) ImgRecord;
  if (img == nullptr) return nullptr;
  img->comps = new (std::nothrow) ImgComponent[static_cast<size_t>(numcomps)];
  if (img->comps == nullptr) {
    delete img;
    return nullptr;
  }
  img->numcomps = numcomps;
  img->colour = colour;
  for (int i = 0; i < numcomps; ++i) {
    img->comps[i] = geometry[i];
    img->comps[i].samples = nullptr;
  }
  for (int i = 0; i < numcomps; ++i) {
    const size_t n = static_cast<size_t>(geometry[i].width) * static_cast<size_t>(geometry[i].height);
    // calloc gives the zeroed samples the header promises.
    img->comps[i].samples = static_cast<int32_t*>(std::calloc(n, sizeof(int32_t)));
    if (img->comps[i].samples == nullptr) {
      image_destroy(img);
      return nullptr;
    }
  }
  return img;
}

ImgRecord* image_create_uniform(int numcomps, int32_t width, int32_t height, int32_t prec,
                                ColourFamily colour) {
  if (numcomps <= 0 || numcomps > 4) return nullptr;
  // Fields left unset keep their defaults: origin 0, steps 1, unsigned.
  ImgComponent geometry[4];
  for (int i = 0; i < numcomps; ++i) {
    geometry[i].width = width;
    geometry[i].height = height;
    geometry[i].prec = prec;
  }
  return image_create(numcomps, geometry, colour);
}

void image_destroy(ImgRecord* img) {
  if (img == nullptr) return;
  for (int i = 0; i < img->numcomps; ++i) std::free(img->comps[i].samples);
  delete[] img->comps;
  delete img;
}
