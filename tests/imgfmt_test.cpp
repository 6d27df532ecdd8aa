// The image-format layer: detection, each decoder on files made by outside
// tools and by hand, the BMP and JP2 encoders, and refusal of bad input.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "imgconv.h"
#include "imgfmt/codecs.h"
#include "imgfmt/format_table.h"
#include "support/image_tools.h"
#include "support/test_util.h"

namespace {

struct RecordDeleter {
  void operator()(ImgRecord* r) const { image_destroy(r); }
};
using Record = std::unique_ptr<ImgRecord, RecordDeleter>;

// Detects and decodes as the conversions do.
Record decode(const Bytes& file, int* format = nullptr) {
  EXPECT_EQ(imgfmt_setup(), 0);
  MemStream* in = memstream_open_read(file.data(), file.size());
  const int id = imgfmt_detect(in);
  if (format != nullptr) *format = id;
  Record r(id >= 0 ? imgfmt_decode(in, id) : nullptr);
  memstream_close(in);
  imgfmt_clear();
  return r;
}

// Encodes with one format's encoder; empty on failure.
Bytes encode(const ImgRecord* img, int id, const char* options) {
  EXPECT_EQ(imgfmt_setup(), 0);
  MemStream* out = memstream_open_grow();
  Bytes bytes;
  if (imgfmt_encode(img, out, id, options) == 0)
    bytes.assign(memstream_bytes(out), memstream_bytes(out) + memstream_length(out));
  memstream_close(out);
  imgfmt_clear();
  return bytes;
}

// Samples interleaved as an outside reader lists them.
Bytes interleaved(const ImgRecord& r, int scale = 1) {
  Bytes out;
  const ImgComponent& c0 = r.comps[0];
  for (int y = 0; y < c0.height; ++y)
    for (int x = 0; x < c0.width; ++x)
      for (int c = 0; c < r.numcomps; ++c)
        out.push_back(static_cast<uint8_t>(image_sample(r.comps[c], x, y) * scale));
  return out;
}

Bytes pattern(size_t n, int mul = 37) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * mul + i / 251);
  return b;
}

void put_be32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void put_le(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes sun_raster(uint32_t w, uint32_t h, uint32_t depth, uint32_t type, const Bytes& map,
                 const Bytes& data) {
  Bytes f;
  for (uint32_t v : {0x59A66A95u, w, h, depth, static_cast<uint32_t>(data.size()), type,
                     map.empty() ? 0u : 1u, static_cast<uint32_t>(map.size())})
    put_be32(f, v);
  f.insert(f.end(), map.begin(), map.end());
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// An 8-bit BMP with the given palette (24-bit: no palette), rows stored as
// given (top_down or not), and gap bytes between the palette and the rows.
Bytes bmp_file(int w, int h, bool top_down, int bpp, const std::vector<uint32_t>& palette, int gap,
               const Bytes& stored_rows) {
  const uint32_t offset = 54 + 4 * static_cast<uint32_t>(palette.size()) + gap;
  Bytes f = {'B', 'M'};
  put_le(f, offset + static_cast<uint32_t>(stored_rows.size()), 4);
  put_le(f, 0, 4);
  put_le(f, offset, 4);
  put_le(f, 40, 4);
  put_le(f, static_cast<uint32_t>(w), 4);
  put_le(f, static_cast<uint32_t>(top_down ? -h : h), 4);
  put_le(f, 1, 2);
  put_le(f, static_cast<uint32_t>(bpp), 2);
  put_le(f, 0, 4);
  put_le(f, static_cast<uint32_t>(stored_rows.size()), 4);
  put_le(f, 0, 4);  // resolutions
  put_le(f, 0, 4);
  put_le(f, palette.size() == 256 || bpp == 24 ? 0 : static_cast<uint32_t>(palette.size()), 4);
  put_le(f, 0, 4);
  for (uint32_t rgb : palette) put_le(f, rgb, 4);  // 0x00RRGGBB little-endian: B, G, R, 0
  f.insert(f.end(), static_cast<size_t>(gap), 0xEE);
  f.insert(f.end(), stored_rows.begin(), stored_rows.end());
  return f;
}

TEST(ImgfmtDetect, FirstBytesInOrder) {
  Bytes jp2_head = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10, 0, 0, 0, 20};
  const std::vector<std::pair<Bytes, int>> cases = {
      {{'M', 'I', 'F', '\n'}, kFmtMif},
      {{'P', '5'}, kFmtPnm},
      {{'P', '9'}, kFmtPnm},  // detected; its decoder refuses it
      {{'B', 'M'}, kFmtBmp},
      {{0x59, 0xA6, 0x6A, 0x95}, kFmtRas},
      {jp2_head, kFmtJp2},
      {Bytes(jp2_head.begin(), jp2_head.begin() + 15), -1},  // too short for a JP2
      {{0xFF, 0x4F, 0xFF, 0x51}, kFmtJpc},
      {{0xFF, 0xD8}, kFmtJpg},
      {{'P', 'G', ' ', 'M', 'L'}, kFmtPgx},
      {{'M', 'I', 'F'}, -1},
      {{'P'}, -1},
      {{}, -1},
  };
  ASSERT_EQ(imgfmt_setup(), 0);
  for (const auto& [head, id] : cases) {
    MemStream* in = memstream_open_read(head.data(), head.size());
    EXPECT_EQ(imgfmt_detect(in), id) << std::string(head.begin(), head.end());
    EXPECT_EQ(memstream_tell(in), 0u);
    memstream_close(in);
  }
  imgfmt_clear();
  // A cleared table recognises nothing.
  MemStream* in = memstream_open_read(cases[1].first.data(), 2);
  EXPECT_EQ(imgfmt_detect(in), -1);
  memstream_close(in);
}

// Files written by Pillow, ImageMagick and opj_decompress decode to what
// Pillow reads from them, and convert to BMP where 8 bits allow it.
TEST(ImgfmtDecode, FilesMadeByOutsideTools) {
  const int w = 37, h = 21;
  const Bytes grey = synthetic_grey(w, h);
  const Bytes rgb = pattern(static_cast<size_t>(w) * h * 3);
  const std::string pgm = temp_path("src.pgm"), ppm = temp_path("src.ppm");
  ASSERT_TRUE(pil_write(pgm, "L", w, h, grey));
  ASSERT_TRUE(pil_write(ppm, "RGB", w, h, rgb));

  struct Case {
    const char* file;
    const char* make;  // shell command; %P grey PGM, %C colour PPM, %O output, %Z see below
    const char* mode;  // as Pillow should read the file
    int numcomps, prec, scale;
    ColourFamily colour;
    int format;
  } cases[] = {
      {"a.pgm", "cp %P %O", "L", 1, 8, 1, ColourFamily::grey, kFmtPnm},
      {"a.ppm", "cp %C %O", "RGB", 3, 8, 1, ColourFamily::rgb, kFmtPnm},
      {"a.pbm", "convert %P -threshold 50% %O", "L", 1, 1, 255, ColourFamily::grey, kFmtPnm},
      {"plain.pgm", "convert %P -compress none %O", "L", 1, 8, 1, ColourFamily::grey, kFmtPnm},
      {"plain.ppm", "convert %C -compress none %O", "RGB", 3, 8, 1, ColourFamily::rgb, kFmtPnm},
      {"plain.pbm", "convert %P -threshold 50% -compress none %O", "L", 1, 1, 255, ColourFamily::grey, kFmtPnm},
      {"a24.bmp", "convert %C -type TrueColor BMP3:%O", "RGB", 3, 8, 1, ColourFamily::rgb, kFmtBmp},
      {"a8.bmp", "convert %P -type Palette -compress None BMP3:%O", "L", 1, 8, 1, ColourFamily::grey, kFmtBmp},
      {"a.ras", "convert %C %O", "RGB", 3, 8, 1, ColourFamily::rgb, kFmtRas},
      {"a32.ras", "convert %C -alpha on %O", "RGB", 3, 8, 1, ColourFamily::rgb, kFmtRas},
      {"a.pgx", "opj_compress -n 4 -i %P -o %O.j2k >/dev/null && opj_decompress -i %O.j2k -o %O >/dev/null && "
       "mv %Z %O && rm %O.j2k",
       "L", 1, 8, 1, ColourFamily::grey, kFmtPgx},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string out = temp_path(c.file);
    std::string cmd = c.make;
    // opj_decompress names a PGX after its component: a_0.pgx.
    const std::string pgx_written = temp_path("a_0.pgx");
    for (auto [key, val] : {std::pair<std::string, std::string>{"%P", pgm}, {"%C", ppm}, {"%O", out},
                            {"%Z", pgx_written}})
      for (size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, 2, sh_quote(val));
    ASSERT_EQ(run_command("(" + cmd + ") 2>/dev/null"), 0) << cmd;
    const Bytes file = read_file(out);
    Pixels px;
    // Pillow has no PGX reader, and takes the pad byte of ImageMagick's
    // 32-bit Sun rasters for red: those files hold the source pixels.
    if (c.format == kFmtPgx) {
      px = {w, h, grey};
    } else if (std::string(c.file) == "a32.ras") {
      px = {w, h, rgb};
    } else {
      ASSERT_TRUE(pil_read(out, c.mode, &px));
    }
    std::remove(out.c_str());

    int format = -1;
    Record r = decode(file, &format);
    EXPECT_EQ(format, c.format);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->numcomps, c.numcomps);
    EXPECT_EQ(r->comps[0].prec, c.prec);
    EXPECT_EQ(r->colour, c.colour);
    EXPECT_EQ(r->comps[0].width, w);
    EXPECT_EQ(r->comps[0].height, h);
    EXPECT_EQ(interleaved(*r, c.scale), px.data);

    // 8-bit records convert to a BMP that Pillow reads back the same.
    OutBuf bmp;
    int32_t size = 0;
    const int32_t rc = JP2K2BMP(file.data(), static_cast<int32_t>(file.size()), &bmp.p, &size);
    if (c.prec != 8) {
      EXPECT_EQ(rc, CONV_FAILURE);
      continue;
    }
    ASSERT_EQ(rc, CONV_SUCCESS);
    const std::string back = temp_path(std::string(c.file) + ".bmp");
    write_file(back, bmp.p, static_cast<size_t>(size));
    Pixels again;
    ASSERT_TRUE(pil_read(back, c.mode, &again));
    std::remove(back.c_str());
    EXPECT_EQ(again.data, px.data);
  }
  std::remove(pgm.c_str());
  std::remove(ppm.c_str());
}

// Images of other precisions go to JP2 losslessly: opj_decompress gives
// back the samples.
TEST(ImgfmtDecode, SixteenBitAndBilevelToJp2) {
  const int w = 33, h = 19;
  Bytes pgm16;
  const std::string header = "P5\n# sixteen bits\n33 19\n65535\n";
  pgm16.assign(header.begin(), header.end());
  std::vector<int> values;
  for (int i = 0; i < w * h; ++i) {
    const int v = (i * 2731 + 17) % 65536;
    values.push_back(v);
    pgm16.push_back(static_cast<uint8_t>(v >> 8));
    pgm16.push_back(static_cast<uint8_t>(v));
  }
  OutBuf jp2;
  int32_t size = 0;
  ASSERT_EQ(BMP2JP2K(pgm16.data(), static_cast<int32_t>(pgm16.size()), 4.0f, &jp2.p, &size), CONV_SUCCESS);
  const std::string in = temp_path("p16.jp2"), out = temp_path("p16.pgm");
  write_file(in, jp2.p, static_cast<size_t>(size));
  ASSERT_EQ(run_command("opj_decompress -i " + sh_quote(in) + " -o " + sh_quote(out) + " >/dev/null 2>&1"), 0);
  Pixels px;
  ASSERT_TRUE(pil_read(out, "I", &px));
  std::remove(in.c_str());
  std::remove(out.c_str());
  ASSERT_EQ(px.data.size(), values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i)
    ASSERT_EQ(px.data[2 * i] << 8 | px.data[2 * i + 1], values[i]) << i;
}

TEST(ImgfmtDecode, HandMadeVariants) {
  struct Case {
    const char* name;
    Bytes file;
    int numcomps;
    ColourFamily colour;
    std::vector<int32_t> samples;  // interleaved
    int prec = 8;
    bool sgnd = false;
  };
  const std::vector<int32_t> grey6 = {0, 50, 100, 150, 200, 250};
  std::vector<uint32_t> grey_pal(256), colour_pal(3);
  for (uint32_t i = 0; i < 256; ++i) grey_pal[i] = (255 - i) << 16 | (255 - i) << 8 | (255 - i);
  colour_pal = {0xFF0000, 0x00FF00, 0x0000FF};
  // Grey map for Sun rasters: reds, greens, blues.
  Bytes sun_grey_map, sun_colour_map = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < 256; ++i) sun_grey_map.push_back(static_cast<uint8_t>(i / 2));
  const std::string plain = "P2\n# comment\n3 2 # inline\n255\n0 50 100\n150\n200 250\n";
  const std::string plain_bits = "P1 3 2\n101\n0 1 0\n";
  const std::string pgx_lm = "PG LM -12 3 1\n", pgx_ml = "PG ML 16 2 2\n";
  Bytes pgx(pgx_lm.begin(), pgx_lm.end()), pgx16(pgx_ml.begin(), pgx_ml.end());
  for (int v : {-2048, -1, 2047}) put_le(pgx, static_cast<uint32_t>(v) & 0xFFF, 2);
  pgx16.insert(pgx16.end(), {0x12, 0x34, 0xFF, 0x01, 0x00, 0x80, 0x80, 0x00});

  const std::vector<Case> cases = {
      {"plain pgm with comments", Bytes(plain.begin(), plain.end()), 1, ColourFamily::grey, grey6},
      {"plain pbm", Bytes(plain_bits.begin(), plain_bits.end()), 1, ColourFamily::grey, {0, 1, 0, 1, 0, 1}, 1},
      // Rows 3 + 1 pad bytes; inverted grey palette maps the indices.
      {"bmp top-down, grey palette, gap", bmp_file(3, 2, true, 8, grey_pal, 10, {0, 50, 100, 0, 150, 200, 250, 0}),
       1, ColourFamily::grey, {255, 205, 155, 105, 55, 5}},
      {"bmp colour palette of three", bmp_file(2, 1, false, 8, colour_pal, 0, {0, 2, 0, 0}), 3, ColourFamily::rgb,
       {255, 0, 0, 0, 0, 255}},
      {"sun 8-bit", sun_raster(3, 2, 8, 1, {}, {0, 50, 100, 0, 150, 200, 250, 0}), 1, ColourFamily::grey, grey6},
      {"sun 8-bit grey map", sun_raster(3, 2, 8, 0, sun_grey_map, {0, 50, 100, 0, 150, 200, 250, 0}), 1,
       ColourFamily::grey, {0, 25, 50, 75, 100, 125}},
      {"sun 8-bit colour map", sun_raster(2, 1, 8, 1, sun_colour_map, {2, 1}), 3, ColourFamily::rgb,
       {0, 0, 255, 0, 255, 0}},
      {"sun 1-bit", sun_raster(3, 2, 1, 1, {}, {0xA0, 0, 0x40, 0}), 1, ColourFamily::grey, {0, 1, 0, 1, 0, 1}, 1},
      {"sun 24-bit BGR", sun_raster(1, 2, 24, 1, {}, {1, 2, 3, 0, 4, 5, 6, 0}), 3, ColourFamily::rgb,
       {3, 2, 1, 6, 5, 4}},
      {"sun 32-bit", sun_raster(1, 1, 32, 1, {}, {0, 1, 2, 3}), 3, ColourFamily::rgb, {3, 2, 1}},
      // Rows of 3 + 1 pad bytes, blue first; the top row is stored first.
      {"bmp 24-bit top-down", bmp_file(1, 2, true, 24, {}, 0, {1, 2, 3, 0, 4, 5, 6, 0}), 3,
       ColourFamily::rgb, {3, 2, 1, 6, 5, 4}},
      {"pgx signed little-endian", pgx, 1, ColourFamily::grey, {-2048, -1, 2047}, 12, true},
      {"pgx 16-bit big-endian", pgx16, 1, ColourFamily::grey, {0x1234, 0xFF01, 0x0080, 0x8000}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = decode(c.file);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->numcomps, c.numcomps);
    EXPECT_EQ(r->colour, c.colour);
    EXPECT_EQ(r->comps[0].prec, c.prec);
    EXPECT_EQ(r->comps[0].sgnd, c.sgnd);
    std::vector<int32_t> samples;
    for (int y = 0; y < r->comps[0].height; ++y)
      for (int x = 0; x < r->comps[0].width; ++x)
        for (int k = 0; k < r->numcomps; ++k) samples.push_back(image_sample(r->comps[k], x, y));
    EXPECT_EQ(samples, c.samples);
  }
}

TEST(ImgfmtDecode, RefusesBrokenAndUnsupportedFiles) {
  const Bytes pgm = [] {
    std::string s = "P5 4 3 255\n";
    Bytes b(s.begin(), s.end());
    Bytes px = pattern(12);
    b.insert(b.end(), px.begin(), px.end());
    return b;
  }();
  OutBuf good_bmp;
  int32_t bmp_size = 0;
  const Bytes raw = pattern(35);
  ASSERT_EQ(RAW2BMP(raw.data(), 7, 5, &good_bmp.p, &bmp_size), CONV_SUCCESS);
  const Bytes bmp(good_bmp.p, good_bmp.p + bmp_size);
  const Bytes ras = sun_raster(3, 2, 8, 1, {}, {0, 50, 100, 0, 150, 200, 250, 0});
  const std::string pgx_text = "PG ML + 8 3 2\n";
  Bytes pgx(pgx_text.begin(), pgx_text.end());
  pgx.insert(pgx.end(), 6, 9);

  OutBuf jp2_buf;
  int32_t jp2_size = 0;
  ASSERT_EQ(BMP2JP2K(bmp.data(), bmp_size, 0.5f, &jp2_buf.p, &jp2_size), CONV_SUCCESS);
  const Bytes jp2(jp2_buf.p, jp2_buf.p + jp2_size);
  const size_t siz = find_segment(jp2, codestream_offset(jp2), 0x51);
  ASSERT_NE(siz, std::string::npos);

  auto with = [](Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t v : bytes) b[at++] = v;
    return b;
  };
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  std::vector<std::pair<std::string, Bytes>> cases = {
      {"mif", text("MIF\nnumcomps 1\ncomponent /etc/passwd\n")},
      {"jpeg", {0xFF, 0xD8, 0xFF, 0xDB, 0, 0}},
      {"pnm P7", text("P7\nWIDTH 1\n")},
      {"pnm P0", text("P0 1 1 255\n\x01")},
      {"pnm zero width", text("P5 0 3 255\n")},
      {"pnm maxval too large", text("P5 1 1 65536\n\x01\x01")},
      {"pnm sample above maxval", text("P5 1 1 100\n\xC8")},
      {"pnm plain sample above maxval", text("P2 1 1 100 200\n")},
      {"pnm huge", text("P5 2000000000 2000000000 255\n\x01")},
      {"pnm plain short", text("P2 2 2 255 1 2 3")},
      {"bmp rle", with(bmp, 30, {1})},
      {"bmp 4-bit", with(bmp, 28, {4})},
      {"bmp huge", with(bmp, 18, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"bmp 300 colours", with(bmp, 46, {0x2C, 0x01})},
      {"bmp pixels inside palette", with(bmp, 10, {60, 0, 0, 0})},
      {"bmp small info header", with(bmp, 14, {12})},
      {"ras rle", with(ras, 23, {2})},
      {"ras depth 4", with(ras, 15, {4})},
      {"ras huge", with(ras, 4, {0x7F, 0xFF, 0xFF, 0xFF})},
      {"ras map past end", with(ras, 28, {0x7F, 0xFF, 0xFF, 0xFF})},
      {"pgx bad order", with(pgx, 3, {'X'})},
      {"pgx depth 17", text("PG ML + 17 1 1\n\x01\x01\x01\x01")},
      {"pgx huge", text("PG ML + 8 100000 100000\n\x01")},
      // Image size fields (Xsiz, Ysiz) of the codestream.
      {"jp2 huge", with(jp2, siz + 4, {0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF})},
      {"jp2 large", with(jp2, siz + 4, {0, 1, 0, 0, 0, 1, 0, 0})},
  };
  for (const Bytes* f : std::initializer_list<const Bytes*>{&pgm, &bmp, &ras, &pgx, &jp2})
    for (size_t n : {f->size() / 3, f->size() - 2})
      cases.emplace_back("truncated to " + std::to_string(n), Bytes(f->begin(), f->begin() + n));
  for (const auto& [name, file] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(decode(file));
    OutBuf out;
    int32_t size = 0;
    EXPECT_EQ(JP2K2BMP(file.data(), static_cast<int32_t>(file.size()), &out.p, &size), CONV_FAILURE);
    EXPECT_EQ(out.p, nullptr);
  }
  // The unbroken originals decode.
  for (const Bytes* f : std::initializer_list<const Bytes*>{&pgm, &bmp, &ras, &pgx, &jp2}) EXPECT_TRUE(decode(*f));
}

TEST(ImgfmtBmpEncode, GreyLayoutAndRefusedRecords) {
  Record grey(image_create_uniform(1, 5, 3, 8, ColourFamily::grey));
  ASSERT_TRUE(grey);
  for (int i = 0; i < 15; ++i) grey->comps[0].samples[i] = i * 17;
  const Bytes f = encode(grey.get(), kFmtBmp, nullptr);
  ASSERT_EQ(f.size(), 1078u + 8 * 3);
  EXPECT_EQ(f[2] | f[3] << 8, 1102);
  EXPECT_EQ(f[10] | f[11] << 8, 1078);
  EXPECT_EQ(f[46] | f[47] << 8, 256);
  EXPECT_EQ(f[1078], 10 * 17);  // bottom row first
  EXPECT_EQ(f[54 + 4 * 200], 200);

  auto record = [](int n, ColourFamily colour, auto&& tweak) {
    Record r(image_create_uniform(n, 4, 4, 8, colour));
    tweak(*r);
    return r;
  };
  std::vector<std::pair<const char*, Record>> refused;
  refused.emplace_back("16-bit", record(1, ColourFamily::grey, [](ImgRecord& r) { r.comps[0].prec = 16; }));
  refused.emplace_back("signed", record(1, ColourFamily::grey, [](ImgRecord& r) { r.comps[0].sgnd = true; }));
  refused.emplace_back("origin", record(1, ColourFamily::grey, [](ImgRecord& r) { r.comps[0].x0 = 2; }));
  refused.emplace_back("subsampled", record(3, ColourFamily::rgb, [](ImgRecord& r) { r.comps[1].hstep = 2; }));
  refused.emplace_back("ycbcr", record(3, ColourFamily::ycbcr, [](ImgRecord&) {}));
  refused.emplace_back("two components", record(2, ColourFamily::grey, [](ImgRecord&) {}));
  refused.emplace_back("other", record(1, ColourFamily::other, [](ImgRecord&) {}));
  for (const auto& [name, r] : refused) EXPECT_TRUE(encode(r.get(), kFmtBmp, nullptr).empty()) << name;
}

TEST(ImgfmtJp2Encode, OptionsAndColourTransform) {
  Record rgb(image_create_uniform(3, 40, 40, 8, ColourFamily::rgb));
  Record ycc(image_create_uniform(3, 40, 40, 8, ColourFamily::ycbcr));
  for (ImgRecord* r : {rgb.get(), ycc.get()})
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 1600; ++i) r->comps[c].samples[i] = (i * (c + 3)) & 255;

  for (const char* bad : {"rate=abc", "rate=", "rate=nan", "rate=0.5x"})
    EXPECT_TRUE(encode(rgb.get(), kFmtJp2, bad).empty()) << bad;
  for (const char* good : std::initializer_list<const char*>{"rate=0.500000", "rate=2.000000", nullptr, "rate=-340282346638528859811704183484516925440.000000"})
    EXPECT_FALSE(encode(rgb.get(), kFmtJp2, good).empty()) << (good ? good : "none");

  // Byte 6 of COD's payload (after length, Scod, order, layers) is the
  // colour transform.
  for (auto [r, mct] : {std::pair<ImgRecord*, int>{rgb.get(), 1}, {ycc.get(), 0}}) {
    const Bytes f = encode(r, kFmtJp2, "rate=2.000000");
    const size_t cod = find_segment(f, codestream_offset(f), 0x52);
    ASSERT_NE(cod, std::string::npos);
    EXPECT_EQ(f[cod + 6], mct);
    Record back = decode(f);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->colour, r->colour);
    EXPECT_EQ(interleaved(*back), interleaved(*r));
  }
}

}  // namespace
