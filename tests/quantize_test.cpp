// Tests of colour reduction: the palette chooser, the mapping to a palette
// and the dithering, on small images in the host's column-major layout.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "machine/cpu.hpp"
#include "machine/pool.hpp"
#include "colour/quantize.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using telvane::Dither;

// An H x W x 3 image, column-major planes, from a function of (row, column).
template <class F>
Bytes makeImage(std::size_t h, std::size_t w, F colour) {
  Bytes img(h * w * 3);
  for (std::size_t j = 0; j < w; ++j) {
    for (std::size_t i = 0; i < h; ++i) {
      const auto c = colour(i, j);
      for (std::size_t p = 0; p < 3; ++p) img[i + j * h + p * h * w] = c[p];
    }
  }
  return img;
}

using Rgb = std::tuple<int, int, int>;

Rgb pixel(const Bytes& img, std::size_t h, std::size_t w, std::size_t at) {
  return {img[at], img[at + h * w], img[at + 2 * h * w]};
}

struct Chosen {
  Bytes palette;
  Bytes indices;
};

Chosen quantize(const Bytes& img, std::size_t h, std::size_t w, unsigned n, Dither dither,
                unsigned channels = 3) {
  const telvane::QuantizeImage image = telvane::quantizeImage(img.data(), h, w, channels);
  Chosen out;
  out.palette.resize(3 * 256);
  unsigned chosen = 0;
  EXPECT_EQ(telvane::choosePalette(image, n, out.palette.data(), &chosen), telvane::kOk);
  out.palette.resize(3 * chosen);
  out.indices.resize(h * w);
  EXPECT_EQ(telvane::mapToPalette(image, out.palette.data(), chosen, dither, out.indices.data()),
            telvane::kOk);
  return out;
}

std::set<Rgb> coloursOf(const Bytes& img, std::size_t h, std::size_t w) {
  std::set<Rgb> colours;
  for (std::size_t i = 0; i < h * w; ++i) colours.insert(pixel(img, h, w, i));
  return colours;
}

double psnr(const Bytes& img, std::size_t h, std::size_t w, const Chosen& q) {
  double sum = 0;
  for (std::size_t i = 0; i < h * w; ++i) {
    for (std::size_t p = 0; p < 3; ++p) {
      const double d = double(img[i + p * h * w]) - q.palette[3 * q.indices[i] + p];
      sum += d * d;
    }
  }
  return 10 * std::log10(255.0 * 255.0 / (sum / double(h * w * 3)));
}

// An image of at most N colours comes back exactly: its own colours, each
// pixel to its own, with or without dithering, at both ends of N; colours
// far apart, and colours nearer than error diffusion's cells are wide: black
// (whose cell's centre lies nearer to 2 1 1) and then 1 1 1 in its cell.
TEST(ColourPalette, FewColoursComeBackExactly) {
  const std::uint8_t far[4][3] = {{200, 10, 10}, {0, 0, 0}, {10, 200, 10}, {255, 255, 255}};
  const std::uint8_t near[4][3] = {{0, 0, 0}, {2, 1, 1}, {1, 1, 1}, {255, 255, 255}};
  struct Case {
    std::size_t h, w;
    unsigned colours;  // used from the image
    unsigned n;
    const std::uint8_t (*c)[3];
  } cases[] = {{1, 1, 1, 2, far},   {3, 5, 2, 2, far},    {3, 5, 2, 256, far},
               {7, 2, 4, 4, far},   {7, 2, 4, 256, far},  {3, 5, 2, 2, near},
               {7, 2, 4, 4, near},  {9, 7, 3, 256, near}};
  for (const Case& k : cases) {
    const auto* c = k.c;
    const Bytes img = makeImage(k.h, k.w, [&](std::size_t i, std::size_t j) {
      const auto* p = c[(i * 3 + j) % k.colours];
      return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
    });
    for (Dither d : {Dither::kNone, Dither::kFloydSteinberg, Dither::kOrdered}) {
      const Chosen q = quantize(img, k.h, k.w, k.n, d);
      const std::set<Rgb> colours = coloursOf(img, k.h, k.w);
      ASSERT_EQ(q.palette.size(), 3 * colours.size()) << k.h << "x" << k.w << " n " << k.n;
      for (std::size_t i = 0; i < k.h * k.w; ++i) {
        const std::uint8_t* p = &q.palette[3 * q.indices[i]];
        ASSERT_EQ(pixel(img, k.h, k.w, i), Rgb(p[0], p[1], p[2])) << "pixel " << i;
      }
      // Darkest first.
      if (colours.size() == 4) {
        EXPECT_EQ(Rgb(q.palette[0], q.palette[1], q.palette[2]), Rgb(0, 0, 0));
        EXPECT_EQ(Rgb(q.palette[9], q.palette[10], q.palette[11]), Rgb(255, 255, 255));
      }
    }
  }
  // 256 distinct colours at N = 256 too.
  const Bytes all = makeImage(16, 16, [](std::size_t i, std::size_t j) {
    return std::array<std::uint8_t, 3>{std::uint8_t(i * 16 + j), std::uint8_t(255 - j * 16),
                                       std::uint8_t(i * 7)};
  });
  EXPECT_EQ(psnr(all, 16, 16, quantize(all, 16, 16, 256, Dither::kNone)), INFINITY);
}

// A grey ramp to 2 colours: the means of the halves, split at the middle
// (128 lies as near 64 as 192: the lower index wins the tie). A grey image
// of one plane gives the same as its three planes.
TEST(ColourPalette, GreyRampToTwoColours) {
  Bytes ramp(256);
  for (int v = 0; v < 256; ++v) ramp[std::size_t(v)] = std::uint8_t(v);
  const Chosen q = quantize(ramp, 1, 256, 2, Dither::kNone, 1);
  EXPECT_EQ(q.palette, Bytes({64, 64, 64, 192, 192, 192}));
  for (int v = 0; v < 256; ++v) ASSERT_EQ(q.indices[std::size_t(v)], v > 128 ? 1 : 0) << v;
  Bytes rgb = ramp;
  rgb.insert(rgb.end(), ramp.begin(), ramp.end());
  rgb.insert(rgb.end(), ramp.begin(), ramp.end());
  EXPECT_EQ(quantize(rgb, 16, 16, 2, Dither::kNone).palette, q.palette);
}

// Many colours (past the exact list, into the histogram): N colours at most,
// every index inside the palette, and within 0.3 dB of the best any palette
// can do for a plane of colours spread evenly (N equal squares: 35.6 dB at
// 256, 23.6 at 16, 13.6 at 2). The same with a landscape, a portrait and a
// column.
TEST(ColourPalette, ManyColoursGiveAGoodPalette) {
  struct Case {
    std::size_t h, w;
    unsigned n;
    double minPsnr;
  } cases[] = {{256, 300, 256, 35.3}, {300, 256, 16, 23.3}, {300, 256, 2, 13.3},
                 {65536, 1, 256, 35.3}};
  for (const Case& k : cases) {
    const Bytes img = makeImage(k.h, k.w, [&](std::size_t i, std::size_t j) {
      const std::size_t a = (i + j * k.h) % 65536;  // a smooth field of 65536 colours
      return std::array<std::uint8_t, 3>{std::uint8_t(a & 255), std::uint8_t(a >> 8),
                                         std::uint8_t(((a & 255) + (a >> 8)) / 2)};
    });
    const Chosen q = quantize(img, k.h, k.w, k.n, Dither::kNone);
    EXPECT_LE(q.palette.size(), 3u * k.n);
    EXPECT_GE(q.palette.size(), 3u * 2);
    for (std::uint8_t i : q.indices) ASSERT_LT(3u * i, q.palette.size());
    EXPECT_GT(psnr(img, k.h, k.w, q), k.minPsnr) << k.h << "x" << k.w << " to " << k.n;
  }
}

// The mapping finds exactly the nearest colour (weighted), the lowest index
// on a tie, as a scan of the whole palette does: random palettes with
// duplicates, random pixels, the second half of them repeating the first
// with their top two bits of each channel kept or changed (colours that
// share a kept answer's slot); and 256 rows of 4 colours, whose every cell
// keeps dozens of tied candidates, more than the lists have room for.
TEST(ColourNearest, NearestColourAsAFullScan) {
  std::mt19937 random(7);
  for (unsigned count : {1u, 2u, 3u, 17u, 256u, 256u + 4u}) {
    const unsigned distinct = count > 256 ? count - 256 : count;
    count = count > 256 ? 256 : count;
    Bytes palette(3 * count);
    for (auto& v : palette) v = std::uint8_t(random());
    if (count > 2) std::copy(palette.begin(), palette.begin() + 3, palette.end() - 3);
    for (std::size_t k = distinct; k < count; ++k) {
      std::copy_n(palette.begin() + std::ptrdiff_t(3 * (k % distinct)), 3,
                  palette.begin() + std::ptrdiff_t(3 * k));
    }
    const std::size_t h = 97, w = 101;
    Bytes img(h * w * 3);
    for (auto& v : img) v = std::uint8_t(random());
    const std::size_t half = h * w / 2;
    for (std::size_t i = half; i < h * w; ++i) {
      for (std::size_t p = 0; p < 3; ++p) {
        img[i + p * h * w] = std::uint8_t(img[i - half + p * h * w] ^ (random() & 0xC0));
      }
    }
    const telvane::QuantizeImage image = telvane::quantizeImage(img.data(), h, w, 3);
    Bytes indices(h * w);
    ASSERT_EQ(telvane::mapToPalette(image, palette.data(), count, Dither::kNone, indices.data()),
              telvane::kOk);
    for (std::size_t i = 0; i < h * w; ++i) {
      unsigned best = 0;
      long bestD = -1;
      for (unsigned k = 0; k < count; ++k) {
        long d = 0;
        for (std::size_t p = 0; p < 3; ++p) {
          const long e = long(img[i + p * h * w]) - palette[3 * k + p];
          d += telvane::kColourWeights[p] * e * e;
        }
        if (bestD < 0 || d < bestD) {
          bestD = d;
          best = k;
        }
      }
      ASSERT_EQ(indices[i], best) << "pixel " << i << " of " << count << " colours";
    }
  }
}

// Dithering a flat grey keeps its level on average: 1 bit by every method,
// and the colour path with a black and white palette.
TEST(ColourDither, FlatGreyAveragesOut) {
  const std::size_t h = 64, w = 48;
  for (int level : {1, 64, 128, 200, 254}) {
    const Bytes grey(h * w, std::uint8_t(level));
    const telvane::QuantizeImage image = telvane::quantizeImage(grey.data(), h, w, 1);
    for (Dither d : {Dither::kFloydSteinberg, Dither::kOrdered}) {
      Bytes bits(h * w);
      ASSERT_EQ(telvane::ditherMono(image, d, bits.data()), telvane::kOk);
      double white = 0;
      for (std::uint8_t b : bits) white += b;
      EXPECT_NEAR(255 * white / double(h * w), level, 4) << "level " << level;
    }
    const Bytes blackWhite = {0, 0, 0, 255, 255, 255};
    Bytes indices(h * w);
    ASSERT_EQ(telvane::mapToPalette(image, blackWhite.data(), 2, Dither::kFloydSteinberg,
                                    indices.data()),
              telvane::kOk);
    double white = 0;
    for (std::uint8_t b : indices) white += b;
    EXPECT_NEAR(255 * white / double(h * w), level, 4) << "colour path, level " << level;
  }
}

// What a palette choice and every mapping of an image give.
struct Results {
  Bytes palette, none, ordered, diffused, monoDiffused;
  bool operator==(const Results& o) const {
    return palette == o.palette && none == o.none && ordered == o.ordered &&
           diffused == o.diffused && monoDiffused == o.monoDiffused;
  }
};

Results everything(const Bytes& img, std::size_t h, std::size_t w, unsigned channels,
                   unsigned colours, const Bytes& given) {
  const telvane::QuantizeImage image = telvane::quantizeImage(img.data(), h, w, channels);
  Results r;
  r.palette.resize(3 * 256);
  unsigned chosen = 0;
  EXPECT_EQ(telvane::choosePalette(image, colours, r.palette.data(), &chosen), telvane::kOk);
  r.palette.resize(3 * chosen);
  const unsigned count = unsigned(given.size() / 3);
  for (auto [d, out] : {std::pair{Dither::kNone, &r.none}, std::pair{Dither::kOrdered, &r.ordered},
                        std::pair{Dither::kFloydSteinberg, &r.diffused}}) {
    out->resize(h * w);
    EXPECT_EQ(telvane::mapToPalette(image, given.data(), count, d, out->data()), telvane::kOk);
  }
  r.monoDiffused.resize(h * w);
  EXPECT_EQ(telvane::ditherMono(image, Dither::kFloydSteinberg, r.monoDiffused.data()),
            telvane::kOk);
  return r;
}

// Every processor path and every count of threads gives the portable loop's
// palette and indices on one thread: one band of rows and several of uneven
// height, one band of columns and eight (some starting on an odd column),
// grey and colour, palettes whose error is limited and one (black and white)
// whose error is not, on gradients with noise that reach both ends of the
// range; and a palette chosen from the histogram of many colours.
TEST(ColourDither, EveryPathAndThreadCountAsThePortableLoop) {
  std::mt19937 random(11);
  struct Case {
    std::size_t h, w;
    unsigned channels, colours;
  };
  telvane::setQuantizeThreadedBytes(1);
  for (const Case& c : {Case{1, 1, 3, 256}, Case{127, 9, 3, 16}, Case{300, 5, 1, 16},
                        Case{515, 7, 3, 256}, Case{515, 3, 3, 2}, Case{40, 2100, 3, 256},
                        Case{3, 1300, 1, 16}, Case{260, 600, 3, 2}}) {
    Bytes img(c.h * c.w * c.channels);
    for (std::size_t i = 0; i < img.size(); ++i) {
      const int ramp = int(i % c.h * 300 / c.h) - 20 + int(random() % 41);
      img[i] = std::uint8_t(ramp < 0 ? 0 : (ramp > 255 ? 255 : ramp));
    }
    Bytes palette(3 * c.colours);
    for (auto& v : palette) v = std::uint8_t(random());
    if (c.colours == 2) palette = {0, 0, 0, 255, 255, 255};
    telvane::limitCpuFeatures(0);
    ASSERT_STREQ(telvane::chosenDitherPath().name, "portable");
    telvane::setPoolThreads(1);
    const Results portable = everything(img, c.h, c.w, c.channels, c.colours, palette);
    for (const telvane::CpuLevel& level : telvane::kCpuLevels) {
      telvane::limitCpuFeatures(level.features);
      // The dithering table's choice needs nothing beyond the level.
      ASSERT_EQ(telvane::chosenDitherPath().needs & ~level.features, 0u) << level.name;
      for (std::size_t threads = 1; threads <= telvane::kMaxPoolThreads; ++threads) {
        telvane::setPoolThreads(threads);
        EXPECT_TRUE(everything(img, c.h, c.w, c.channels, c.colours, palette) == portable)
            << level.name << ", " << threads << " threads, " << c.h << " x " << c.w << " to "
            << c.colours;
      }
    }
  }
  // Many colours: the histogram and k-means counted in parts.
  Bytes noise(200 * 400 * 3);
  for (auto& v : noise) v = std::uint8_t(random());
  telvane::setPoolThreads(1);
  const Chosen one = quantize(noise, 200, 400, 256, Dither::kFloydSteinberg);
  for (std::size_t threads : {std::size_t{2}, std::size_t{5}, std::size_t{8}}) {
    telvane::setPoolThreads(threads);
    const Chosen many = quantize(noise, 200, 400, 256, Dither::kFloydSteinberg);
    EXPECT_EQ(many.palette, one.palette) << threads << " threads";
    EXPECT_EQ(many.indices, one.indices) << threads << " threads";
  }
  // Images of 2^18 pixels and more, whose exact colours are counted beside
  // the histogram: few colours (which come back exactly), few enough to be
  // kept exactly, and too many; diffused on one thread with a byte for each
  // cell, on more with smaller tables of answers.
  const std::size_t h = 1040, w = 512;
  for (unsigned mask : {0x0Fu, 0x1Fu, 0xFFu}) {
    Bytes big(h * w * 3);
    for (std::size_t i = 0; i < h * w; ++i) {
      const unsigned v = unsigned(random());
      for (std::size_t c = 0; c < 3; ++c) {
        big[i + c * h * w] = std::uint8_t(mask == 0x0F ? (v >> (2 * c)) % 3 * 100 : (v >> (8 * c)) & mask);
      }
    }
    telvane::setPoolThreads(1);
    const Chosen single = quantize(big, h, w, 256, Dither::kFloydSteinberg);
    if (mask == 0x0F) {
      EXPECT_EQ(single.palette.size(), 3u * 27) << "few colours, exactly";
    }
    for (std::size_t threads : {std::size_t{2}, std::size_t{8}}) {
      telvane::setPoolThreads(threads);
      const Chosen many = quantize(big, h, w, 256, Dither::kFloydSteinberg);
      EXPECT_EQ(many.palette, single.palette) << threads << " threads, mask " << mask;
      EXPECT_EQ(many.indices, single.indices) << threads << " threads, mask " << mask;
    }
  }
  telvane::limitCpuFeatures(telvane::kCpuAll);
  telvane::setPoolThreads(0);
  telvane::setQuantizeThreadedBytes(0);
}

// No error crosses from one band of columns into the next: an image 256
// wide diffuses in eight bands of 32 columns, each as that band alone would.
TEST(ColourDither, ColumnBandsAreIndependent) {
  const std::size_t h = 20, w = 256, n = 32;
  const Bytes img = makeImage(h, w, [](std::size_t i, std::size_t j) {
    return std::array<std::uint8_t, 3>{std::uint8_t(i * 12 + j % 7), std::uint8_t(j / 2),
                                       std::uint8_t(255 - j / 2)};
  });
  const Bytes palette = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  Bytes whole(h * w), part(h * n);
  ASSERT_EQ(telvane::mapToPalette(telvane::quantizeImage(img.data(), h, w, 3), palette.data(), 5,
                                  Dither::kFloydSteinberg, whole.data()),
            telvane::kOk);
  for (std::size_t band = 0; band < w / n; ++band) {
    Bytes columns(h * n * 3);
    for (std::size_t p = 0; p < 3; ++p) {
      std::copy_n(img.begin() + std::ptrdiff_t(p * h * w + band * n * h), h * n,
                  columns.begin() + std::ptrdiff_t(p * h * n));
    }
    ASSERT_EQ(telvane::mapToPalette(telvane::quantizeImage(columns.data(), h, n, 3),
                                    palette.data(), 5, Dither::kFloydSteinberg, part.data()),
              telvane::kOk);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + std::ptrdiff_t(band * n * h)))
        << "band " << band;
  }
}

// 1 bit: a plain threshold at half by luminance, and the ordered matrix's
// exact half on mid-grey.
TEST(ColourDither, MonoThresholdAndOrdered) {
  Bytes ramp(256);
  for (int v = 0; v < 256; ++v) ramp[std::size_t(v)] = std::uint8_t(v);
  Bytes bits(256);
  ASSERT_EQ(telvane::ditherMono(telvane::quantizeImage(ramp.data(), 16, 16, 1), Dither::kNone,
                                bits.data()),
            telvane::kOk);
  for (int v = 0; v < 256; ++v) ASSERT_EQ(bits[std::size_t(v)], v >= 128) << v;
  // Green weighs 587 of 1000, red 299, blue 114.
  const Bytes rgb = {0, 255, 255, 0, 255, 0, 0, 255, 0, 255, 0, 255};  // 1 x 4: R, G, B planes
  Bytes four(4);
  ASSERT_EQ(telvane::ditherMono(telvane::quantizeImage(rgb.data(), 1, 4, 3), Dither::kNone,
                                four.data()),
            telvane::kOk);
  EXPECT_EQ(four, Bytes({1, 0, 0, 1}));  // green, red + blue, red, green + blue
  const Bytes mid(64, 128);
  Bytes ordered(64);
  ASSERT_EQ(telvane::ditherMono(telvane::quantizeImage(mid.data(), 8, 8, 1), Dither::kOrdered,
                                ordered.data()),
            telvane::kOk);
  int white = 0;
  for (std::uint8_t b : ordered) white += b;
  EXPECT_EQ(white, 32);
}

// Refusals, and the working memory: every block obtained is released, and
// one that cannot be had is ENOMEM.
int blocks = 0;
int failAfter = -1;
std::thread::id caller;
bool elsewhere = false;  // a block asked for from another thread
void* countingObtain(std::size_t bytes) {
  if (std::this_thread::get_id() != caller) elsewhere = true;
  if (failAfter == 0) return nullptr;
  if (failAfter > 0) --failAfter;
  ++blocks;
  return std::malloc(bytes);
}
void countingRelease(void* block) {
  --blocks;
  std::free(block);
}

TEST(ColourQuantize, RefusalsAndMemory) {
  const Bytes img = makeImage(40, 40, [](std::size_t i, std::size_t j) {
    return std::array<std::uint8_t, 3>{std::uint8_t(i * 6), std::uint8_t(j * 6),
                                       std::uint8_t(i * j)};
  });
  const telvane::QuantizeImage image = telvane::quantizeImage(img.data(), 40, 40, 3);
  const telvane::QuantizeImage empty = telvane::quantizeImage(img.data(), 0, 40, 3);
  std::uint8_t palette[3 * 256] = {};
  Bytes out(40 * 40);
  unsigned chosen = 99;
  EXPECT_EQ(telvane::choosePalette(image, 1, palette, &chosen), telvane::kErrColourCount);
  EXPECT_EQ(chosen, 0u);
  EXPECT_EQ(telvane::choosePalette(image, 257, palette, &chosen), telvane::kErrColourCount);
  EXPECT_EQ(telvane::choosePalette(empty, 2, palette, &chosen), telvane::kErrNoPixels);
  EXPECT_EQ(telvane::mapToPalette(image, palette, 0, Dither::kNone, out.data()),
            telvane::kErrPaletteSize);
  EXPECT_EQ(telvane::mapToPalette(image, palette, 257, Dither::kNone, out.data()),
            telvane::kErrPaletteSize);
  EXPECT_EQ(telvane::mapToPalette(empty, palette, 2, Dither::kNone, out.data()),
            telvane::kErrNoPixels);
  EXPECT_EQ(telvane::ditherMono(empty, Dither::kNone, out.data()), telvane::kErrNoPixels);

  // The small image on the calling thread; many colours, wide, on four
  // threads. A block that cannot be had is ENOMEM, or one thread fewer with
  // the same results; every block comes from the calling thread.
  std::mt19937 random(3);
  Bytes noise(100 * 600 * 3);
  for (auto& v : noise) v = std::uint8_t(random());
  caller = std::this_thread::get_id();
  telvane::setQuantizeThreadedBytes(1);
  telvane::setPoolThreads(4);
  struct Case {
    const Bytes* pixels;
    std::size_t h, w;
  };
  for (const Case& c : {Case{&img, 40, 40}, Case{&noise, 100, 600}}) {
    const std::size_t h = c.h, w = c.w;
    const telvane::QuantizeImage in = telvane::quantizeImage(c.pixels->data(), h, w, 3);
    const Chosen expected = quantize(*c.pixels, h, w, 256, Dither::kFloydSteinberg);
    Bytes indices(h * w);
    for (int fail = 0;; ++fail) {
      failAfter = fail;
      std::fill(palette, palette + 3 * 256, 0);
      const int a = telvane::choosePalette(in, 256, palette, &chosen, countingObtain,
                                           countingRelease);
      const int b = a != telvane::kOk ? a
                                      : telvane::mapToPalette(in, palette, chosen,
                                                              Dither::kFloydSteinberg,
                                                              indices.data(), countingObtain,
                                                              countingRelease);
      ASSERT_EQ(blocks, 0) << "after failing block " << fail;
      if (a == telvane::kOk) {
        EXPECT_EQ(Bytes(palette, palette + 3 * chosen), expected.palette) << fail;
      }
      if (b == telvane::kOk) {
        EXPECT_EQ(indices, expected.indices) << fail;
        if (failAfter != 0) break;  // no block failed
        continue;
      }
      EXPECT_EQ(b, ENOMEM);
      ASSERT_LT(fail, 40);
    }
  }
  EXPECT_FALSE(elsewhere);
  failAfter = -1;
  telvane::setPoolThreads(0);
  telvane::setQuantizeThreadedBytes(0);
}

}  // namespace
