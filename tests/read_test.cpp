// Tests of the PCX reader against a decoder written apart from it: random
// bodies of every form (runs that cross lines, runs of zero, long runs,
// literal stretches) and the files the writer makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cpu_levels.hpp"
#include "encode/encode.hpp"
#include "read/read.hpp"
#include "write/write.hpp"
#include "pcx_reference.hpp"
#include "scratch.hpp"
#include "guarded.hpp"

namespace {

Bytes header(std::size_t w, std::size_t h, unsigned bits, unsigned planes, std::size_t bpl,
             unsigned encoding) {
  telvane::PcxHeader fields;
  fields.encoding = encoding;
  fields.bitsPerPixel = bits;
  fields.xMax = static_cast<unsigned>(w - 1);
  fields.yMax = static_cast<unsigned>(h - 1);
  fields.xDpi = fields.yDpi = 0;
  fields.planes = planes;
  fields.bytesPerLine = static_cast<unsigned>(bpl);
  fields.paletteInfo = 0;
  Bytes b(telvane::kHeaderSize);
  telvane::writePcxHeader(fields, b.data());
  return b;
}

struct Read {
  int error;
  std::size_t rows;
  Bytes pixels;
  Bytes map;
};

// Appends bytes one by one (an insert after the fixed-size header trips a
// false array-bounds warning in GCC 12).
void append(Bytes& to, std::initializer_list<std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) to.push_back(b);
}

Read read(const Bytes& file, const telvane::RunReaderPath* path = nullptr) {
  telvane::PcxInfo info;
  Read r{telvane::readPcxInfo(file.data(), file.size(), &info), 0, {}, Bytes(768)};
  if (r.error != telvane::kOk) return r;
  r.pixels.assign(info.height * info.width * info.channels, 0);
  Bytes work(telvane::pcxWorkSize(info));
  r.error = telvane::decodePcx(file.data(), file.size(), info, r.pixels.data(), r.map.data(),
                               work.data(), &r.rows, nullptr, path);
  r.map.resize(3 * info.colours);
  return r;
}

// The run reader's paths this processor runs.
std::vector<const telvane::RunReaderPath*> paths() {
  return pathsByLevel<telvane::RunReaderPath>(telvane::chosenRunReaderPath);
}

// The body check before the image is made: a cut body is refused with the
// rows the decode reaches, or let through only when the image is at most
// kPlainRatio bytes for each byte of the file.
void expectBodyCheckAgrees(const Bytes& file, std::size_t rowsDecoded) {
  telvane::PcxInfo info;
  ASSERT_EQ(telvane::readPcxInfo(file.data(), file.size(), &info), telvane::kOk);
  std::size_t rows = 0;
  if (telvane::checkPcxBody(file.data(), file.size(), info, &rows) == telvane::kOk) {
    EXPECT_LE(info.height * info.width * info.channels, telvane::kPlainRatio * file.size());
  } else {
    EXPECT_EQ(rows, rowsDecoded);
  }
}

// A body of `want` decoded bytes: literals, and runs of 0 to 63 of which
// half are of one or two (as both bare-byte rules write photographs).
Bytes randomBody(std::mt19937& rng, std::size_t want, unsigned runsIn8) {
  Bytes body;
  for (std::size_t n = 0; n < want;) {
    const auto kind = static_cast<unsigned>(rng() % 8);
    if (kind >= runsIn8) {
      body.push_back(static_cast<std::uint8_t>(rng() % 0xC0));
      ++n;
    } else {
      const unsigned lengths[] = {1, 1, 2, 2, 0, 3, 1 + static_cast<unsigned>(rng() % 63), 63};
      const unsigned run = lengths[rng() % 8];
      body.push_back(static_cast<std::uint8_t>(0xC0 | run));
      body.push_back(static_cast<std::uint8_t>(rng()));
      n += run;
    }
  }
  return body;
}

TEST(ReadPcx, RandomBodiesOfEveryFormMatchTheReference) {
  struct Form {
    unsigned bits, planes;
  };
  const Form forms[] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 1}, {4, 1}, {8, 1}, {8, 3}, {8, 4}};
  std::mt19937 rng(42);
  for (const Form& f : forms) {
    for (int trial = 0; trial < 40; ++trial) {
      const std::size_t w = 1 + rng() % (trial < 30 ? 70 : 3000);
      const std::size_t h = 1 + rng() % (trial < 30 ? 40 : 70);
      const std::size_t bpl = (w * f.bits + 7) / 8 + rng() % 3;
      const unsigned encoding = trial % 8 == 7 ? 0 : 1;
      Bytes file = header(w, h, f.bits, f.planes, bpl, encoding);
      const std::size_t want = h * f.planes * bpl;
      for (std::size_t n = 0; n < want;) {
        const auto kind = static_cast<unsigned>(rng() % 8);
        if (encoding == 0 || kind < 4) {
          file.push_back(static_cast<std::uint8_t>(encoding == 0 ? rng() : rng() % 0xC0));
          ++n;
        } else {
          const auto run = static_cast<unsigned>(kind == 7 ? 0 : kind == 6 ? 63 : 1 + rng() % 20);
          file.push_back(static_cast<std::uint8_t>(0xC0 | run));
          file.push_back(static_cast<std::uint8_t>(rng()));
          n += run;
        }
      }
      SCOPED_TRACE(std::to_string(f.bits) + " x " + std::to_string(f.planes) + ", " +
                   std::to_string(w) + " x " + std::to_string(h) + ", trial " + std::to_string(trial));
      const std::size_t cut = 128 + (rng() % (file.size() - 128));
      for (const telvane::RunReaderPath* path : paths()) {
        SCOPED_TRACE(path->name);
        const Read r = read(file, path);
        ASSERT_EQ(r.error, telvane::kOk);
        EXPECT_EQ(r.pixels, referenceDecode(file.data(), file.size(), w, h, f.bits, f.planes, bpl,
                                            encoding == 1));
        // Cut anywhere in the body: the whole rows before the cut, and an error.
        const Bytes cutFile(file.begin(), file.begin() + static_cast<long>(cut));
        const Read partial = read(cutFile, path);
        if (partial.error != telvane::kErrTooLargeForFile) {
          ASSERT_EQ(partial.error, telvane::kErrTruncatedBody);
          expectBodyCheckAgrees(cutFile, partial.rows);
          const Bytes ref = referenceDecode(file.data(), cut, w, h, f.bits, f.planes, bpl, encoding == 1);
          for (std::size_t x = 0; x < w; ++x) {
            for (std::size_t y = 0; y < partial.rows; ++y) ASSERT_EQ(partial.pixels[x * h + y], ref[x * h + y]);
          }
        }
      }
    }
  }
}

// The colours of a map as a person would name them, one RRGGBB each.
std::vector<std::string> hexColours(const Bytes& map) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 2 < map.size(); i += 3) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", map[i], map[i + 1], map[i + 2]);
    out.emplace_back(text);
  }
  return out;
}

// The header palette read as its writer meant it: RGB, the old adapter
// settings of 1- and 2-bit files, or the standard colours where a version
// holds no palette. Each file is one row of pixels 0, 1, ... of its form.
TEST(ReadPcx, HeaderPalettesAsTheirWritersMeantThem) {
  struct Case {
    const char* what;
    unsigned bits, planes, version, paletteInfo;
    Bytes palette;  // the first header palette bytes; the rest are zero
    std::vector<std::string> colours;
  };
  const Case cases[] = {
      {"1 bit, info 0, white foreground nibble, entry 1 black: white on black", 1, 1, 5, 0,
       {0xF0, 0, 0, 0, 0, 0}, {"000000", "FFFFFF"}},
      {"1 bit, info 0, version 2, green foreground nibble: green on black", 1, 1, 2, 0,
       {0x2F, 0x13, 0x07}, {"000000", "00AA00"}},
      {"1 bit, info 1, red and black (pcxwrite's map): red and black", 1, 1, 5, 1,
       {0xFF, 0, 0, 0, 0, 0}, {"FF0000", "000000"}},
      {"1 bit, info 2, white and black: white and black", 1, 1, 5, 2,
       {0xFF, 0xFF, 0xFF}, {"FFFFFF", "000000"}},
      {"1 bit, info 0, red and blue (entry 1 not black): red and blue", 1, 1, 5, 0,
       {0xFF, 0, 0, 0, 0, 0xFF}, {"FF0000", "0000FF"}},
      {"1 bit, info 0, black and yellow: black and yellow", 1, 1, 5, 0,
       {0, 0, 0, 0xFF, 0xFF, 0}, {"000000", "FFFF00"}},
      {"1 bit, version 3, no palette bytes: black and white", 1, 1, 3, 0, {}, {"000000", "FFFFFF"}},
      {"2 bits, blue background, select 0: blue, green, red, brown", 2, 1, 5, 1,
       {0x10, 0, 0, 0}, {"0000AA", "00AA00", "AA0000", "AA5500"}},
      {"2 bits, black background, select bit 6: black, cyan, magenta, light grey", 2, 1, 2, 0,
       {0, 0, 0, 0x40}, {"000000", "00AAAA", "AA00AA", "AAAAAA"}},
      {"2 bits, black background, bits 6 and 2: black, bright cyan, bright magenta, white", 2, 1,
       2, 0, {0, 0, 0, 0x44}, {"000000", "55FFFF", "FF55FF", "FFFFFF"}},
      {"2 bits, white background, bit 2: white, bright green, bright red, yellow", 2, 1, 5, 0,
       {0xF0, 0, 0, 0x04}, {"FFFFFF", "55FF55", "FF5555", "FFFF55"}},
      {"2 bits, version 3, grey background, select bit 6: grey, cyan, magenta, light grey", 2,
       1, 3, 0, {0x80, 0, 0, 0x40}, {"555555", "00AAAA", "AA00AA", "AAAAAA"}},
      {"2 bits, four RGB entries: as given", 2, 1, 5, 1,
       {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0},
       {"102030", "405060", "708090", "A0B0C0"}},
      {"2 bits, RGB with only entry 3 black: as given", 2, 1, 5, 1,
       {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF}, {"FF0000", "00FF00", "0000FF", "000000"}},
      {"2 bits, no palette bytes: the first four standard colours", 2, 1, 5, 1, {},
       {"000000", "0000AA", "00AA00", "00AAAA"}},
      {"1 x 2, version 3, leftover bytes: the standard colours", 1, 2, 3, 0,
       {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, {"000000", "0000AA", "00AA00", "00AAAA"}},
      {"1 x 2, version 4, leftover bytes: the standard colours", 1, 2, 4, 1,
       {0x12, 0x34, 0x56}, {"000000", "0000AA", "00AA00", "00AAAA"}},
      {"1 x 2, version 3, a grey ramp from black: the ramp", 1, 2, 3, 0,
       {0, 0, 0, 0x55, 0x55, 0x55, 0xAA, 0xAA, 0xAA, 0xFF, 0xFF, 0xFF},
       {"000000", "555555", "AAAAAA", "FFFFFF"}},
      {"1 x 2, version 5, entry 0 not black: as given", 1, 2, 5, 1,
       {0x12, 0x34, 0x56}, {"123456", "000000", "000000", "000000"}},
      {"4 bits, version 3, leftover bytes: the standard colours", 4, 1, 3, 0, {0x77},
       {"000000", "0000AA", "00AA00", "00AAAA", "AA0000", "AA00AA", "AA5500", "AAAAAA", "555555",
        "5555FF", "55FF55", "55FFFF", "FF5555", "FF55FF", "FFFF55", "FFFFFF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t colours = std::size_t{1} << (c.bits * c.planes);
    const std::size_t bpl = (colours * c.bits + 7) / 8;
    Bytes file = header(colours, 1, c.bits, c.planes, bpl, 0);
    file[telvane::offset::kVersion] = static_cast<std::uint8_t>(c.version);
    telvane::writeLe16(file.data() + telvane::offset::kPaletteInfo, c.paletteInfo);
    std::copy(c.palette.begin(), c.palette.end(), file.begin() + telvane::offset::kHeaderPalette);
    // Pixel x holds index x: its bits spread over the planes.
    for (unsigned p = 0; p < c.planes; ++p) {
      Bytes line(bpl, 0);
      for (unsigned x = 0; x < colours; ++x) {
        const unsigned bits = c.planes == 1 ? x : (x >> p) & 1u;
        line[x * c.bits / 8] |= static_cast<std::uint8_t>(bits << (8 - c.bits - x * c.bits % 8));
      }
      file.insert(file.end(), line.begin(), line.end());
    }
    const Read r = read(file);
    ASSERT_EQ(r.error, telvane::kOk);
    Bytes seen;
    for (const std::uint8_t index : r.pixels) {
      seen.insert(seen.end(), r.map.begin() + 3 * index, r.map.begin() + 3 * index + 3);
    }
    EXPECT_EQ(hexColours(seen), c.colours);
  }
}

// The trailing palette: whole after the body or after a gap, refused when
// cut short wherever it starts, grey levels when there is none.
TEST(ReadPcx, TrailingPalettesWholeCutOrAbsent) {
  Bytes image = header(4, 1, 8, 1, 4, 1);
  append(image, {0xC4, 0x07});  // 4 pixels of index 7
  // An uncompressed 800-byte row whose byte 31 is the marker, 769 from the end.
  Bytes raw = header(800, 1, 8, 1, 800, 0);
  for (int i = 0; i < 800; ++i) raw.push_back(i == 31 ? 0x0C : 0x21);
  struct Case {
    const char* what;
    Bytes body;
    std::size_t gap, after;  // zero bytes, then the marker and `after` bytes (none: no marker)
    int error;
    bool palette;
  };
  const std::size_t none = SIZE_MAX;
  const Case cases[] = {
      {"nothing after the body: grey", image, 0, none, telvane::kOk, false},
      {"zero padding and no marker: grey", image, 40, none, telvane::kOk, false},
      {"a whole palette: read", image, 0, 768, telvane::kOk, true},
      {"a whole palette after a gap: read", image, 100, 768, telvane::kOk, true},
      {"cut to 100 bytes: refused", image, 0, 100, telvane::kErrTruncatedPalette, false},
      {"cut to 767 bytes after a gap: refused", image, 3, 767, telvane::kErrTruncatedPalette, false},
      {"cut to 0 bytes after a long gap: refused", image, 1000, 0, telvane::kErrTruncatedPalette,
       false},
      {"the last 769 bytes start in the body: grey", raw, 0, none, telvane::kOk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = c.body;
    file.resize(file.size() + c.gap, 0);
    if (c.after != none) {
      file.push_back(0x0C);
      for (std::size_t i = 0; i < c.after; ++i) file.push_back(static_cast<std::uint8_t>(i / 3));
    }
    const Read r = read(file);
    ASSERT_EQ(r.error, c.error);
    if (r.error != telvane::kOk) continue;
    if (c.palette) {
      ASSERT_EQ(r.map.size(), 768u);
      EXPECT_EQ(r.map[3 * 7], 7);
    } else if (!r.map.empty()) {
      for (std::size_t i = 0; i < r.map.size(); ++i) ASSERT_EQ(r.map[i], i / 3) << "a grey ramp";
    }
  }
}

// Bodies long enough to fill several blocks of rows, in rows wide enough to
// be staged apart (the run reader going on past a row's end) and narrow
// enough to be staged end to end, dense and sparse in runs: every path
// against the reference, whole and cut in a later block.
TEST(ReadPcx, LongBodiesAcrossBlocksMatchTheReference) {
  struct Shape {
    std::size_t w, h;
    unsigned bits, planes, runsIn8;
  };
  const Shape shapes[] = {
      {4096, 1100, 8, 1, 7}, {4096, 1100, 8, 1, 2}, {700, 700, 8, 3, 4},
      {100, 2500, 8, 1, 5},  {5000, 1500, 1, 4, 4}, {260, 2100, 8, 1, 8},
  };
  std::mt19937 rng(11);
  for (const Shape& f : shapes) {
    const std::size_t bpl = (f.w * f.bits + 7) / 8 + (f.w % 2);
    Bytes file = header(f.w, f.h, f.bits, f.planes, bpl, 1);
    const Bytes body = randomBody(rng, f.h * f.planes * bpl, f.runsIn8);
    file.insert(file.end(), body.begin(), body.end());
    SCOPED_TRACE(std::to_string(f.w) + " x " + std::to_string(f.h) + ", " + std::to_string(f.bits) +
                 " x " + std::to_string(f.planes) + ", runs " + std::to_string(f.runsIn8) + " in 8");
    const std::size_t cut = file.size() - body.size() / 5;
    // 8 x 1 with a trailing palette: the reader takes no unit past the body.
    Bytes palette;
    if (f.bits == 8 && f.planes == 1) {
      for (int i = 0; i < 768; ++i) palette.push_back(static_cast<std::uint8_t>(0xC0 + i % 64));
      file.push_back(0x0C);
      file.insert(file.end(), palette.begin(), palette.end());
    }
    const Bytes want = referenceDecode(file.data(), file.size(), f.w, f.h, f.bits, f.planes, bpl, true);
    const Bytes cutFile(file.begin(), file.begin() + static_cast<long>(cut));
    const Bytes cutWant = referenceDecode(cutFile.data(), cut, f.w, f.h, f.bits, f.planes, bpl, true);
    for (const telvane::RunReaderPath* path : paths()) {
      SCOPED_TRACE(path->name);
      const Read r = read(file, path);
      ASSERT_EQ(r.error, telvane::kOk);
      EXPECT_TRUE(r.pixels == want);
      if (!palette.empty()) {
        EXPECT_EQ(r.map, palette);
      }
      const Read partial = read(cutFile, path);
      ASSERT_EQ(partial.error, telvane::kErrTruncatedBody);
      EXPECT_GT(partial.rows, 0u);
      for (std::size_t x = 0; x < f.w * r.pixels.size() / (f.w * f.h); ++x) {
        for (std::size_t y = 0; y < partial.rows; ++y) {
          ASSERT_EQ(partial.pixels[x * f.h + y], cutWant[x * f.h + y]) << x << ", " << y;
        }
      }
      expectBodyCheckAgrees(cutFile, partial.rows);
    }
  }
}

TEST(ReadPcx, RefusesBeforeSizingAnything) {
  struct Case {
    const char* what;
    Bytes file;
    int error;
  };
  Bytes huge = header(65535, 65535, 8, 1, 65535, 1);
  huge.resize(200, 0xC1);
  Bytes inverted = header(4, 4, 8, 1, 4, 1);
  inverted[4] = 9;
  const Case cases[] = {
      {"empty", {}, telvane::kErrNotPcx},
      {"short header", Bytes(100, 10), telvane::kErrNotPcx},
      {"not PCX", Bytes(200, 0x47), telvane::kErrNotPcx},
      {"huge window, small file", huge, telvane::kErrTooLargeForFile},
      {"inverted window", inverted, telvane::kErrBadWindow},
      {"zero bytes per line", header(4, 4, 8, 1, 0, 1), telvane::kErrBadBytesPerLine},
      {"too few bytes per line", header(17, 4, 1, 1, 2, 1), telvane::kErrBadBytesPerLine},
      {"absurd bytes per line", header(4, 4, 8, 1, 5000, 1), telvane::kErrBadBytesPerLine},
      {"3 bits", header(4, 4, 3, 1, 2, 1), telvane::kErrBadForm},
      {"0 planes", header(4, 4, 8, 0, 4, 1), telvane::kErrBadForm},
      {"5 planes", header(4, 4, 1, 5, 2, 1), telvane::kErrBadForm},
      {"8 bits, 2 planes", header(4, 4, 8, 2, 4, 1), telvane::kErrBadForm},
      {"8 bits, 5 planes", header(4, 4, 8, 5, 4, 1), telvane::kErrBadForm},
      {"encoding 2", header(4, 4, 8, 1, 4, 2), telvane::kErrBadEncoding},
      {"header only", header(4, 4, 8, 1, 4, 1), telvane::kErrTruncatedBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.file).error, c.error);
  }
}

// The writer's files read back to their pixels, every form.
class ReadFile : public ScratchDir {};

TEST_F(ReadFile, ReadsWhatTheWriterWrites) {
  std::mt19937 rng(5);
  const std::size_t h = 37, w = 53;
  Bytes pixels(h * w * 4), map(16 * 3);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(rng());
  for (auto& m : map) m = static_cast<std::uint8_t>(rng());
  const std::string file = path("image.pcx");
  struct Form {
    telvane::PcxForm form;
    unsigned mask;
    std::size_t channels;
  };
  for (const Form f : {Form{telvane::PcxForm::kGrey, 0xFF, 1}, Form{telvane::PcxForm::kIndexed8, 0x0F, 1},
                       Form{telvane::PcxForm::kTrueColour, 0xFF, 3}, Form{telvane::PcxForm::kMono, 1, 1},
                       Form{telvane::PcxForm::kIndexed1, 1, 1}, Form{telvane::PcxForm::kIndexed4, 0x0F, 1},
                       Form{telvane::PcxForm::kTrueColourAlpha, 0xFF, 4}}) {
    Bytes source(pixels.begin(), pixels.begin() + static_cast<long>(h * w * f.channels));
    for (auto& p : source) p = static_cast<std::uint8_t>(p & f.mask);
    telvane::PcxImage image;
    ASSERT_EQ(telvane::describePcx(f.form, h, w, source.data(), map.data(),
                                   f.form == telvane::PcxForm::kIndexed1 ? 2 : 16, 72, 72, &image),
              telvane::kOk);
    ASSERT_EQ(telvane::writePcx(file.c_str(), image), telvane::kOk);
    const Read r = read(readFile(file));
    ASSERT_EQ(r.error, telvane::kOk);
    EXPECT_EQ(r.pixels, source);
  }
}

// Two-colour and 16-colour maps the writer puts in the header palette read
// back as written, those that look like old adapter settings included (entry
// 1 black, entries 2 and 3 black, entry 0 not black).
TEST_F(ReadFile, HeaderMapsTheWriterWritesReadBackAsWritten) {
  const Bytes pixels{0, 1, 1, 0, 1, 0};  // 2 x 3
  const std::string file = path("map.pcx");
  const Bytes maps[] = {
      {255, 0, 0, 0, 0, 0},      // red, black (column-major: R column, G, B)
      {255, 0, 255, 0, 255, 0},  // white, black
      {0, 255, 0, 0, 0, 0},      // black, red
      {240, 0, 0, 0, 0, 0},      // a red whose high nibble is a standard colour, black
  };
  for (const Bytes& m : maps) {
    for (const telvane::PcxForm form : {telvane::PcxForm::kIndexed1, telvane::PcxForm::kIndexed4}) {
      telvane::PcxImage image;
      ASSERT_EQ(telvane::describePcx(form, 2, 3, pixels.data(), m.data(), 2, 72, 72, &image),
                telvane::kOk);
      ASSERT_EQ(telvane::writePcx(file.c_str(), image), telvane::kOk);
      const Read r = read(readFile(file));
      ASSERT_EQ(r.error, telvane::kOk);
      const Bytes want{m[0], m[2], m[4], m[1], m[3], m[5]};
      EXPECT_EQ(Bytes(r.map.begin(), r.map.begin() + 6), want);
      EXPECT_EQ(r.pixels, pixels);
    }
  }
  // An all-black map is an empty header palette, which the format cannot
  // tell apart from one: black and white at 1 bit.
  const Bytes black(6, 0);
  telvane::PcxImage image;
  ASSERT_EQ(telvane::describePcx(telvane::PcxForm::kIndexed1, 2, 3, pixels.data(), black.data(), 2,
                                 72, 72, &image),
            telvane::kOk);
  ASSERT_EQ(telvane::writePcx(file.c_str(), image), telvane::kOk);
  EXPECT_EQ(read(readFile(file)).map, (Bytes{0, 0, 0, 255, 255, 255}));
}

// The header palettes of files that current writers made (the committed
// seeds: netpbm's, Pillow's, the writer's own) read as they always did: the
// header's entries, or black and white for Pillow's empty 1-bit palette; the
// old adapter headers beside them read as the adapter showed them.
TEST(ReadPcx, CurrentWritersHeaderPalettesAsWritten) {
  const std::pair<const char*, std::vector<std::string>> files[] = {
      {"own-mono", {"000000", "FFFFFF"}},
      {"own-indexed1", {"000000", "FFFFFF"}},
      {"pillow-1.pcx", {"000000", "FFFFFF"}},
      {"ppmtopcx2", {"000000", "FFFFFF"}},
      {"ppmtopcx2-packed", {"000000", "FFFFFF"}},
      {"adapter-1bit", {"000000", "FFFFFF"}},
      {"adapter-2bit", {"0000AA", "55FFFF", "FF55FF", "FFFFFF"}},
      {"version3-16", {"000000", "0000AA", "00AA00", "00AAAA", "AA0000", "AA00AA", "AA5500",
                       "AAAAAA", "555555", "5555FF", "55FF55", "55FFFF", "FF5555", "FF55FF",
                       "FFFF55", "FFFFFF"}},
  };
  for (const auto& [name, colours] : files) {
    SCOPED_TRACE(name);
    const Read r = read(readFile(std::string(TELVANE_CORPUS_DIR "/decode/") + name));
    ASSERT_EQ(r.error, telvane::kOk);
    EXPECT_EQ(hexColours(r.map), colours);
  }
  // The 16-colour files: the header's 48 bytes as they are.
  for (const char* name : {"own-indexed4", "ppmtopcx16", "ppmtopcx16-packed"}) {
    SCOPED_TRACE(name);
    const Bytes file = readFile(std::string(TELVANE_CORPUS_DIR "/decode/") + name);
    const Read r = read(file);
    ASSERT_EQ(r.error, telvane::kOk);
    EXPECT_EQ(r.map, Bytes(file.begin() + telvane::offset::kHeaderPalette,
                           file.begin() + telvane::offset::kHeaderPalette + 48));
  }
}

// RGBA with the alpha plane apart from the colour planes, both ways: the
// writer takes it from its own block, the reader puts it in one.
TEST_F(ReadFile, AlphaPlaneApartFromTheColours) {
  std::mt19937 rng(9);
  const std::size_t h = 21, w = 35;
  Bytes rgb(h * w * 3), alpha(h * w);
  for (auto& p : rgb) p = static_cast<std::uint8_t>(rng() % 5 == 0 ? 0 : rng());
  for (auto& a : alpha) a = static_cast<std::uint8_t>(rng() % 3 == 0 ? 255 : rng());
  telvane::PcxImage image;
  ASSERT_EQ(telvane::describePcx(telvane::PcxForm::kTrueColourAlpha, h, w, rgb.data(), nullptr, 0,
                                 72, 72, &image),
            telvane::kOk);
  image.alpha = alpha.data();
  const std::string file = path("rgba.pcx");
  ASSERT_EQ(telvane::writePcx(file.c_str(), image), telvane::kOk);
  const Bytes bytes = readFile(file);
  EXPECT_EQ(bytes[telvane::offset::kPlanes], 4);
  EXPECT_EQ(bytes[telvane::offset::kBitsPerPixel], 8);
  telvane::PcxInfo info;
  ASSERT_EQ(telvane::readPcxInfo(bytes.data(), bytes.size(), &info), telvane::kOk);
  EXPECT_EQ(info.channels, 4u);
  EXPECT_EQ(info.colours, 0u);
  Bytes colours(h * w * 3), readAlpha(h * w), work(telvane::pcxWorkSize(info));
  std::size_t rows = 0;
  ASSERT_EQ(telvane::decodePcx(bytes.data(), bytes.size(), info, colours.data(), nullptr,
                               work.data(), &rows, readAlpha.data()),
            telvane::kOk);
  EXPECT_EQ(colours, rgb);
  EXPECT_EQ(readAlpha, alpha);
}

// Info from the file itself (its header and last bytes only) is what the
// whole file's bytes give: every field, and every refusal.
TEST_F(ReadFile, InfoFromTheFileMatchesTheWholeFile) {
  Bytes grey = header(4, 1, 8, 1, 4, 1);
  append(grey, {0xC4, 0x07});
  Bytes paletted = grey;
  paletted.push_back(0x0C);
  paletted.resize(paletted.size() + 768, 3);
  Bytes planar = header(2, 1, 1, 4, 2, 0);
  planar.resize(planar.size() + 8, 0x40);
  Bytes huge = header(65535, 65535, 8, 1, 65535, 1);
  huge.resize(200, 0xC1);
  const std::pair<const char*, Bytes> cases[] = {
      {"grey", grey},     {"with palette", paletted}, {"planar", planar},
      {"huge window", huge}, {"not PCX", Bytes(2000, 0x47)}, {"short", Bytes(100, 10)},
      {"empty", {}},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    const std::string file = path("info.pcx");
    writeFile(file, bytes);
    telvane::PcxInfo whole, fromFile;
    const int error = telvane::readPcxInfo(bytes.data(), bytes.size(), &whole);
    std::size_t size = 1;
    ASSERT_EQ(telvane::readPcxFileInfo(file.c_str(), telvane::kMaxPcxFile, &fromFile, &size), error);
    EXPECT_EQ(size, error == telvane::kOk ? bytes.size() : 0u);
    const auto fields = [](const telvane::PcxInfo& i) {
      return std::vector<std::size_t>{i.width,   i.height,      i.bitsPerPixel, i.planes,
                                      i.bytesPerLine, i.version, i.encoding,     i.paletteInfo,
                                      i.xDpi,    i.yDpi,        i.channels,     i.colours};
    };
    EXPECT_EQ(fields(fromFile), fields(whole));
  }
  telvane::PcxInfo info;
  std::size_t size = 0;
  EXPECT_EQ(telvane::readPcxFileInfo(dir_.c_str(), telvane::kMaxPcxFile, &info, &size), EISDIR);
  EXPECT_EQ(telvane::readPcxFileInfo(path("missing").c_str(), telvane::kMaxPcxFile, &info, &size),
            ENOENT);
  writeFile(path("big.pcx"), paletted);
  EXPECT_EQ(telvane::readPcxFileInfo(path("big.pcx").c_str(), 100, &info, &size),
            telvane::kErrFileTooLarge);
}

// The info read from the file's header and last bytes alone refuses a cut
// trailing palette as decoding the whole file does, in pages shorter and
// longer than a palette, and takes a marker that is a byte of the body for
// one.
TEST_F(ReadFile, InfoRefusesACutPaletteAsDecodingDoes) {
  Bytes image = header(4, 1, 8, 1, 4, 1);
  append(image, {0xC4, 0x07});
  Bytes raw = header(800, 1, 8, 1, 800, 0);
  for (int i = 0; i < 800; ++i) raw.push_back(i == 31 ? 0x0C : 0x21);
  const auto withTail = [](Bytes b, std::size_t gap, std::size_t after) {
    b.resize(b.size() + gap, 0);
    b.push_back(0x0C);
    b.resize(b.size() + after, 5);
    return b;
  };
  const std::pair<const char*, Bytes> cases[] = {
      {"cut to 100 bytes, a short page", withTail(image, 0, 100)},
      {"cut to 767 bytes after a long gap", withTail(image, 2000, 767)},
      {"cut to 0 bytes", withTail(image, 0, 0)},
      {"whole", withTail(image, 0, 768)},
      {"no palette", image},
      {"a marker in the body", raw},
      {"a marker in the body and a cut palette", withTail(raw, 0, 10)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    const std::string file = path("cut.pcx");
    writeFile(file, bytes);
    telvane::PcxInfo info;
    std::size_t size = 0;
    EXPECT_EQ(telvane::readPcxFileInfo(file.c_str(), telvane::kMaxPcxFile, &info, &size),
              read(bytes).error);
  }
}

// The palette's kind, beside the map: from the header (and the file's last
// bytes) before decoding, and from the map decoding gives.
TEST(ReadPcx, PaletteKinds) {
  using telvane::PaletteKind;
  const auto withPalette = [](Bytes b, std::initializer_list<std::uint8_t> entries) {
    std::size_t at = telvane::offset::kHeaderPalette;
    for (const std::uint8_t e : entries) b[at++] = e;
    return b;
  };
  const auto withPaletteInfo = [](Bytes b) {  // not the old adapters' settings
    b[telvane::offset::kPaletteInfo] = telvane::kPaletteInfoColour;
    return b;
  };
  Bytes mono = header(8, 1, 1, 1, 2, 1);
  append(mono, {0xC2, 0x55});
  Bytes grey = header(4, 1, 8, 1, 4, 1);
  append(grey, {0xC4, 0x07});
  Bytes ramp = grey, colours = grey;
  ramp.push_back(0x0C);
  colours.push_back(0x0C);
  for (int i = 0; i < 256; ++i) {
    for (int k = 0; k < 3; ++k) {
      ramp.push_back(static_cast<std::uint8_t>(i));
      colours.push_back(static_cast<std::uint8_t>(i == 7 && k == 0 ? 8 : i));
    }
  }
  Bytes rgb = header(4, 1, 8, 3, 4, 1);
  append(rgb, {0xC4, 0x07, 0xC4, 0x07, 0xC4, 0x07});
  Bytes raw = header(800, 1, 8, 1, 800, 0);
  for (int i = 0; i < 800; ++i) raw.push_back(i == 31 ? 0x0C : 0x21);
  Bytes sixteen = header(2, 1, 4, 1, 1, 1);
  append(sixteen, {0x12});
  struct Case {
    const char* what;
    Bytes file;
    PaletteKind before, decoded;
  };
  const Case cases[] = {
      {"1 bit, black then white", withPalette(mono, {0, 0, 0, 255, 255, 255}),
       PaletteKind::kBlackWhite, PaletteKind::kBlackWhite},
      {"1 bit, an empty palette", mono, PaletteKind::kBlackWhite, PaletteKind::kBlackWhite},
      {"1 bit, white then black", withPaletteInfo(withPalette(mono, {255, 255, 255, 0, 0, 0})),
       PaletteKind::kColours, PaletteKind::kColours},
      {"1 bit, two colours", withPalette(mono, {200, 0, 0, 0, 0, 200}), PaletteKind::kColours,
       PaletteKind::kColours},
      {"16 colours", sixteen, PaletteKind::kColours, PaletteKind::kColours},
      {"8 bits, the grey ramp", ramp, PaletteKind::kGreyRamp, PaletteKind::kGreyRamp},
      {"8 bits, one entry off the ramp", colours, PaletteKind::kColours, PaletteKind::kColours},
      {"8 bits, no palette", grey, PaletteKind::kNone, PaletteKind::kNone},
      {"8 bits, a marker in the body", raw, PaletteKind::kColours, PaletteKind::kGreyRamp},
      {"true colour", rgb, PaletteKind::kNone, PaletteKind::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    telvane::PcxInfo info;
    ASSERT_EQ(telvane::readPcxInfo(c.file.data(), c.file.size(), &info), telvane::kOk);
    EXPECT_EQ(info.palette, c.before);
    EXPECT_TRUE(std::equal(info.headerPalette, info.headerPalette + 48,
                           c.file.begin() + telvane::offset::kHeaderPalette));
    const Read r = read(c.file);
    ASSERT_EQ(r.error, telvane::kOk);
    EXPECT_EQ(telvane::classifyColourMap(info, r.map.data()), c.decoded);
  }
}

// Black and white held in 256 colours: only when every index used is black
// or white and index 0's colour is the one no other index used has.
TEST(ReadPcx, BlackAndWhiteInEightBits) {
  Bytes map(768, 0);
  const auto put = [&map](std::size_t k, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    map[3 * k] = r;
    map[3 * k + 1] = g;
    map[3 * k + 2] = b;
  };
  struct Case {
    const char* what;
    std::vector<std::array<std::uint8_t, 4>> entries;  // index, R, G, B
    Bytes pixels;
    bool blackWhite;
  };
  const Case cases[] = {
      {"black, white", {{0, 0, 0, 0}, {1, 255, 255, 255}}, {0, 1, 1, 0}, true},
      {"white, black", {{0, 255, 255, 255}, {1, 0, 0, 0}}, {1, 0, 1}, true},
      {"an unused grey entry", {{1, 255, 255, 255}, {2, 128, 128, 128}}, {0, 1}, true},
      {"entries 0 and 2", {{1, 128, 128, 128}, {2, 255, 255, 255}}, {0, 2, 2}, true},
      {"only black", {{1, 255, 255, 255}}, {0, 0}, true},
      {"a grey entry used", {{1, 255, 255, 255}, {2, 128, 128, 128}}, {0, 1, 2}, false},
      {"white at 1, black at 2", {{1, 255, 255, 255}}, {0, 1, 2}, false},
      {"red at 0", {{0, 255, 0, 0}, {1, 255, 255, 255}}, {0, 1}, false},
      {"red and green", {{0, 255, 0, 0}, {1, 0, 255, 0}}, {0, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(map.begin(), map.end(), 0);
    for (const auto& e : c.entries) put(e[0], e[1], e[2], e[3]);
    EXPECT_EQ(telvane::usesOnlyBlackAndWhite(c.pixels.data(), c.pixels.size(), map.data()),
              c.blackWhite);
  }
  Bytes indices = {0, 2, 1, 0, 255};
  telvane::toLogical(indices.data(), indices.size());
  EXPECT_EQ(indices, (Bytes{0, 1, 1, 0, 1}));
}

// Each level a path can be forced to (TELVANE_PATH) gives, in the encoder's
// and the run reader's tables alike, a path that needs nothing beyond it:
// "portable" is the portable loop itself.
TEST(MachineKernelTables, EveryLevelChoosesAPathWithinIt) {
  for (const telvane::CpuLevel& level : telvane::kCpuLevels) {
    telvane::limitCpuFeatures(level.features);
    EXPECT_EQ(telvane::chosenRunReaderPath().needs & ~level.features, 0u) << level.name;
    EXPECT_EQ(telvane::chosenEncoderPath().needs & ~level.features, 0u) << level.name;
  }
  telvane::limitCpuFeatures(0);
  EXPECT_STREQ(telvane::chosenRunReaderPath().name, "portable");
  EXPECT_STREQ(telvane::chosenEncoderPath().name, "portable");
  telvane::limitCpuFeatures(telvane::kCpuAll);
}

// A table made from its list is in priority order: every path the
// processor can run is the one chosen when the kernels are limited to its
// needs (a path listed after one that needs no more would never be taken),
// and the portable loop, needing nothing, comes last.
template <typename Path, typename Choose>
void expectEveryPathTaken(const Path* const* paths, std::size_t count, Choose choose) {
  ASSERT_GT(count, 0u);
  EXPECT_STREQ(paths[count - 1]->name, "portable");
  EXPECT_EQ(paths[count - 1]->needs, 0u);
  for (std::size_t i = 0; i < count; ++i) {
    const Path& path = *paths[i];
    if ((telvane::processorFeatures() & path.needs) != path.needs) continue;
    telvane::limitCpuFeatures(path.needs);
    EXPECT_EQ(&choose(), &path) << path.name;
  }
  telvane::limitCpuFeatures(telvane::kCpuAll);
}

TEST(MachineKernelTables, EveryPathIsTakenAtItsNeeds) {
  std::size_t count = 0;
  const telvane::RunReaderPath* const* runs = telvane::runReaderPaths(&count);
  expectEveryPathTaken(runs, count, telvane::chosenRunReaderPath);
  const telvane::EncoderPath* const* encoders = telvane::encoderPaths(&count);
  expectEveryPathTaken(encoders, count, telvane::chosenEncoderPath);
}

// The run reader's unpacking of 1-bit planes: a hand-worked row, then on
// rows of every multiple of 8 up to 400 pixels and 1 to 4 planes, every
// path as the portable loop, reading planes that end at an inaccessible
// page; and the unpacking undoes the encoder's packing.
TEST(ReadUnpackPlanes, EveryPathAsThePortableLoopAndThePackerUndone) {
  const std::vector<const telvane::RunReaderPath*> paths =
      pathsByLevel<telvane::RunReaderPath>(telvane::chosenRunReaderPath);
  const Bytes planes4 = {0x81, 0x10, 0x01, 0xD0, 0x00, 0x10, 0x00, 0x11};
  for (const telvane::RunReaderPath* path : paths) {
    Bytes out(16);
    path->unpack(planes4.data(), 2, 4, 16, out.data());
    EXPECT_EQ(out, (Bytes{1, 0, 0, 0, 0, 0, 0, 3, 2, 2, 0, 15, 0, 0, 0, 8})) << path->name;
  }
  std::mt19937 rng(20270104);
  const telvane::EncoderPath& packer = telvane::chosenEncoderPath();
  for (std::size_t count = 8; count <= 400; count += 8) {
    for (unsigned planes = 1; planes <= 4; ++planes) {
      const std::size_t bpl = count / 8 + count % 16 / 8;  // odd and even lines
      Guarded row(planes * bpl, true);
      for (std::size_t i = 0; i < planes * bpl; ++i) row.data()[i] = static_cast<std::uint8_t>(rng());
      Bytes expected(count);
      paths.back()->unpack(row.data(), bpl, planes, count, expected.data());
      for (const telvane::RunReaderPath* path : paths) {
        Guarded out(count, true);
        path->unpack(row.data(), bpl, planes, count, out.data());
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.data()))
            << path->name << ", " << count << " pixels, " << planes << " planes";
      }
      Bytes again(planes * bpl);
      packer.pack(expected.data(), count, planes, again.data(), bpl);
      for (unsigned p = 0; p < planes; ++p) {
        ASSERT_TRUE(std::equal(again.data() + p * bpl, again.data() + p * bpl + count / 8,
                               row.data() + p * bpl))
            << count << " pixels, plane " << p;
      }
    }
  }
}

}  // namespace
