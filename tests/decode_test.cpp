// Tests of the PCX reader against a decoder written apart from it: random
// bodies of every form (runs that cross lines, runs of zero, long runs,
// literal stretches) and the files the writer makes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <vector>

#include "decode.hpp"
#include "image.hpp"
#include "pcx_reference.hpp"
#include "scratch.hpp"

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
                               work.data(), &r.rows, path);
  r.map.resize(3 * info.colours);
  return r;
}

// The run reader's paths this processor runs.
std::vector<const telvane::RunReaderPath*> paths() {
  std::size_t count = 0;
  const telvane::RunReaderPath* all = telvane::runReaderPaths(&count);
  std::vector<const telvane::RunReaderPath*> usable;
  for (std::size_t i = 0; i < count; ++i) {
    if (telvane::runReaderPathAvailable(all[i])) usable.push_back(&all[i]);
  }
  return usable;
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

TEST(DecodePcx, RandomBodiesOfEveryFormMatchTheReference) {
  struct Form {
    unsigned bits, planes;
  };
  const Form forms[] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 1}, {4, 1}, {8, 1}, {8, 3}};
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

// Bodies long enough to fill several blocks of rows, in rows wide enough to
// be staged apart (the run reader going on past a row's end) and narrow
// enough to be staged end to end, dense and sparse in runs: every path
// against the reference, whole and cut in a later block.
TEST(DecodePcx, LongBodiesAcrossBlocksMatchTheReference) {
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

TEST(DecodePcx, PalettesAndTheirAbsence) {
  const Bytes body{0xC4, 0x07};  // 4 pixels of index 7, one row
  // 8 bits with a trailing palette, without one (grey), and cut short.
  Bytes file = header(4, 1, 8, 1, 4, 1);
  for (const std::uint8_t b : body) file.push_back(b);
  EXPECT_TRUE(read(file).map.empty()) << "no palette: grey levels";
  Bytes cut = file;
  cut.push_back(0x0C);
  for (int i = 0; i < 100; ++i) cut.push_back(9);
  EXPECT_EQ(read(cut).error, telvane::kErrTruncatedPalette);
  file.push_back(0x0C);
  for (int i = 0; i < 768; ++i) file.push_back(static_cast<std::uint8_t>(i / 3));
  Read r = read(file);
  ASSERT_EQ(r.error, telvane::kOk);
  ASSERT_EQ(r.map.size(), 768u);
  EXPECT_EQ(r.map[3 * 7], 7);
  EXPECT_EQ(r.pixels, Bytes(4, 7));
  // 1 bit: an empty header palette is black and white; a given one is kept.
  Bytes mono = header(8, 1, 1, 1, 2, 1);
  mono.push_back(0xAA);
  mono.push_back(0x00);
  r = read(mono);
  EXPECT_EQ(r.map, (Bytes{0, 0, 0, 255, 255, 255}));
  EXPECT_EQ(r.pixels, (Bytes{1, 0, 1, 0, 1, 0, 1, 0}));
  mono[16] = 200;
  EXPECT_EQ(read(mono).map, (Bytes{200, 0, 0, 0, 0, 0}));
  // 16 colours with an empty palette: the standard one.
  Bytes planar = header(2, 1, 1, 4, 2, 1);
  append(planar, {0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00});
  r = read(planar);
  ASSERT_EQ(r.error, telvane::kOk);
  EXPECT_EQ(r.map[3 * 15], 0xFF);
  EXPECT_EQ(r.map[3 * 1 + 2], 0xAA);
  EXPECT_EQ(r.pixels, (Bytes{0, 9}));  // x 0: no bits; x 1: planes 0 and 3
}

TEST(DecodePcx, RefusesBeforeSizingAnything) {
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
      {"encoding 2", header(4, 4, 8, 1, 4, 2), telvane::kErrBadEncoding},
      {"header only", header(4, 4, 8, 1, 4, 1), telvane::kErrTruncatedBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.file).error, c.error);
  }
}

// The writer's files read back to their pixels, every form.
class DecodeFile : public ScratchDir {};

TEST_F(DecodeFile, ReadsWhatTheWriterWrites) {
  std::mt19937 rng(5);
  const std::size_t h = 37, w = 53;
  Bytes pixels(h * w * 3), map(16 * 3);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(rng());
  for (auto& m : map) m = static_cast<std::uint8_t>(rng());
  const std::string file = path("image.pcx");
  struct Form {
    telvane::PcxForm form;
    unsigned mask;
  };
  for (const Form f : {Form{telvane::PcxForm::kGrey, 0xFF}, Form{telvane::PcxForm::kIndexed8, 0x0F},
                       Form{telvane::PcxForm::kTrueColour, 0xFF}, Form{telvane::PcxForm::kMono, 1},
                       Form{telvane::PcxForm::kIndexed1, 1}, Form{telvane::PcxForm::kIndexed4, 0x0F}}) {
    const std::size_t channels = f.form == telvane::PcxForm::kTrueColour ? 3 : 1;
    Bytes source(pixels.begin(), pixels.begin() + static_cast<long>(h * w * channels));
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

// Info from the file itself (its header and last bytes only) is what the
// whole file's bytes give: every field, and every refusal.
TEST_F(DecodeFile, InfoFromTheFileMatchesTheWholeFile) {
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

}  // namespace
