// Tests of the threaded writers: whole PCX and DCX files written in bands
// over the pool are the same bytes for every thread count and kernel path,
// and a write that fails part way leaves what a serial write leaves.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "machine/cpu.hpp"
#include "format/dcx.hpp"
#include "write/write.hpp"
#include "pcx_reference.hpp"
#include "machine/pool.hpp"
#include "scratch.hpp"

namespace {

// Smooth runs broken by noise, so that long runs, short runs and lone
// bytes all appear, and runs cross from one band into the next.
Bytes picture(std::size_t count, unsigned seed, unsigned modulo = 256) {
  std::mt19937 rng(seed);
  Bytes b(count);
  for (std::size_t i = 0; i < count; ++i) {
    b[i] = static_cast<std::uint8_t>(rng() % 8 == 0 ? rng() % modulo : (i / 97) % modulo);
  }
  return b;
}

class WriteBands : public ScratchDir {
 protected:
  void TearDown() override {
    telvane::setPoolThreads(0);
    telvane::limitCpuFeatures(telvane::kCpuAll);
    ScratchDir::TearDown();
  }
};

telvane::PcxImage describe(telvane::PcxForm form, std::size_t h, std::size_t w, const Bytes& pixels,
                           const Bytes& map, unsigned encoding,
                           telvane::PcxPadding padding = telvane::PcxPadding::kEven) {
  telvane::PcxPageOptions options;
  options.encoding = encoding;
  options.padding = padding;
  telvane::PcxImage image;
  EXPECT_EQ(telvane::describePcx(form, h, w, pixels.data(), map.empty() ? nullptr : map.data(),
                                 map.size() / 3, 72, 72, &image, options),
            telvane::kOk);
  return image;
}

// Working memory that holds other bytes when it is handed over, as a
// reused heap block does: what the writer does not write, it must not read.
void* junkObtain(std::size_t bytes) {
  void* block = std::malloc(bytes);
  if (block != nullptr) std::memset(block, 0xA5, bytes);
  return block;
}
void junkRelease(void* block) { std::free(block); }

// Images past the size that is written in bands, each of a different
// staging shape: contiguous grey lines, padded colour rows, 1-bit planes;
// heights that leave a short last band.
TEST_F(WriteBands, FilesAreTheSameForEveryThreadCountAndPath) {
  struct Case {
    telvane::PcxForm form;
    std::size_t h, w, channels;
    unsigned modulo;
    std::size_t mapRows;
    telvane::PcxPadding padding = telvane::PcxPadding::kEven;
  };
  const Case cases[] = {
      {telvane::PcxForm::kGrey, 2101, 2048, 1, 256, 0},
      {telvane::PcxForm::kTrueColour, 1203, 1300, 3, 256, 0},
      {telvane::PcxForm::kTrueColourAlpha, 700, 1601, 4, 256, 0},
      {telvane::PcxForm::kIndexed4, 1999, 2301, 1, 16, 16},
      // Odd lines without padding: the staging rows are no longer the lines.
      {telvane::PcxForm::kTrueColourAlpha, 700, 1601, 4, 256, 0, telvane::PcxPadding::kNone},
      {telvane::PcxForm::kIndexed4, 1999, 2301, 1, 16, 16, telvane::PcxPadding::kNone},
  };
  const std::string file = path("band.pcx");
  unsigned seed = 0;
  for (const Case& c : cases) {
    const Bytes pixels = picture(c.h * c.w * c.channels, ++seed, c.modulo);
    const Bytes map = picture(3 * c.mapRows, seed);
    for (const unsigned encoding : {telvane::kEncodingRle, telvane::kEncodingNone}) {
      SCOPED_TRACE(std::to_string(c.h) + " x " + std::to_string(c.w) + " x " +
                   std::to_string(c.channels) + ", encoding " + std::to_string(encoding));
      const telvane::PcxImage image = describe(c.form, c.h, c.w, pixels, map, encoding, c.padding);
      telvane::setPoolThreads(1);
      telvane::limitCpuFeatures(telvane::kCpuLevels[0].features);
      ASSERT_EQ(telvane::writePcx(file.c_str(), image), telvane::kOk);
      const Bytes serial = readFile(file);
      ASSERT_EQ(referenceReadPcx(serial).pixels, pixels);
      // Every path at the most threads; every thread count on the fastest;
      // working memory of other bytes.
      for (const telvane::CpuLevel& level : telvane::kCpuLevels) {
        telvane::limitCpuFeatures(level.features);
        telvane::setPoolThreads(telvane::kMaxPoolThreads);
        ASSERT_EQ(telvane::writePcx(file.c_str(), image, junkObtain, junkRelease), telvane::kOk);
        ASSERT_EQ(readFile(file), serial) << level.name;
      }
      for (std::size_t threads = 1; threads < telvane::kMaxPoolThreads; ++threads) {
        telvane::setPoolThreads(threads);
        ASSERT_EQ(telvane::writePcx(file.c_str(), image, junkObtain, junkRelease), telvane::kOk);
        ASSERT_EQ(readFile(file), serial) << threads << " threads";
      }
    }
  }
}

// Pages of different shapes share the write's staging: a wide grey page,
// then colour and 4-bit pages whose odd widths pad every line with a zero
// that the page before must not have left otherwise. Each page is the
// file its image alone makes, on every thread count.
TEST_F(WriteBands, DcxPagesAreTheSameForEveryThreadCount) {
  const std::size_t h = 1500, w = 1501;
  const Bytes grey = picture(h * w * 2, 7), colour = picture(h * w * 3, 8),
              index = picture(h * w, 9, 16), map = picture(48, 10);
  const telvane::PcxImage pages[] = {
      describe(telvane::PcxForm::kGrey, h, 2 * w, grey, {}, telvane::kEncodingRle),
      describe(telvane::PcxForm::kTrueColour, h, w, colour, {}, telvane::kEncodingRle),
      describe(telvane::PcxForm::kIndexed4, h, w, index, map, telvane::kEncodingNone)};
  const std::string file = path("pages.dcx"), single = path("single.pcx");
  telvane::setPoolThreads(1);
  std::vector<Bytes> alone;
  for (const telvane::PcxImage& page : pages) {
    ASSERT_EQ(telvane::writePcx(single.c_str(), page), telvane::kOk);
    alone.push_back(readFile(single));
  }
  EXPECT_EQ(referenceReadPcx(alone[1]).pixels, colour);
  for (const std::size_t threads : {1u, 2u, 3u, 8u}) {
    telvane::setPoolThreads(threads);
    ASSERT_EQ(telvane::writeDcx(file.c_str(), pages, 3, false, junkObtain, junkRelease),
              telvane::kOk);
    const Bytes dcx = readFile(file);
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t at = telvane::readLe32(dcx.data() + 4 * (k + 1));
      ASSERT_LE(at + alone[k].size(), dcx.size());
      EXPECT_TRUE(std::equal(alone[k].begin(), alone[k].end(), dcx.data() + at))
          << "page " << k << ", " << threads << " threads";
    }
  }
}

// An index at or past the map's rows, in the first band, in the last
// band or alone in a small image, of each indexed form, on one thread and
// many: the write is refused and the old file stays as it was, whether it
// goes through a temporary (found as the band is gathered) or in place
// (the file has a second link: found before the first write).
TEST_F(WriteBands, IndexPastTheMapLeavesTheOldFile) {
  struct Case {
    telvane::PcxForm form;
    std::size_t h, w, mapRows, bad;
  };
  const Case cases[] = {
      {telvane::PcxForm::kIndexed8, 2100, 2100, 200, 0},
      {telvane::PcxForm::kIndexed8, 2100, 2100, 200, 2100 * 2100 - 1},
      {telvane::PcxForm::kIndexed8, 3, 5, 1, 7},
      {telvane::PcxForm::kIndexed4, 1999, 2301, 5, 1999 * 2301 - 2},
      {telvane::PcxForm::kIndexed1, 40, 33, 2, 39},
  };
  const Bytes old = picture(1000, 4);
  const std::string file = path("old.pcx"), link = path("link.pcx");
  for (const Case& c : cases) {
    Bytes pixels = picture(c.h * c.w, 5, static_cast<unsigned>(c.mapRows));
    pixels[c.bad] = static_cast<std::uint8_t>(c.mapRows);
    const telvane::PcxImage image = describe(c.form, c.h, c.w, pixels, picture(3 * c.mapRows, 6),
                                             telvane::kEncodingRle);
    EXPECT_EQ(telvane::checkPcxIndices(image), telvane::kErrIndexPastMap);
    for (const bool inPlace : {false, true}) {
      for (const std::size_t threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(c.h) + " x " + std::to_string(c.w) + ", bad at " +
                     std::to_string(c.bad) + (inPlace ? ", in place, " : ", ") +
                     std::to_string(threads) + " threads");
        telvane::setPoolThreads(threads);
        writeFile(file, old);
        if (inPlace) {
          ASSERT_EQ(::link(file.c_str(), link.c_str()), 0);
        }
        EXPECT_EQ(telvane::writePcx(file.c_str(), image), telvane::kErrIndexPastMap);
        EXPECT_EQ(readFile(file), old);
        if (inPlace) {
          ASSERT_EQ(::unlink(link.c_str()), 0);
        }
        EXPECT_EQ(listing(dir_), std::vector<std::string>{"old.pcx"});
      }
    }
    pixels[c.bad] = static_cast<std::uint8_t>(c.mapRows - 1);
    const telvane::PcxImage good = describe(c.form, c.h, c.w, pixels, picture(3 * c.mapRows, 6),
                                            telvane::kEncodingRle);
    EXPECT_EQ(telvane::writePcx(file.c_str(), good), telvane::kOk);
    EXPECT_EQ(referenceReadPcx(readFile(file)).pixels, pixels);
  }
}

// A threaded write that fails (the size limit, in a forked child whose pool
// starts afresh; the filesystem full) leaves the old file as it was and no
// temporary beside it.
class WriteFailedBands : public WriteBands {
 protected:
  void SetUp() override {
    WriteBands::SetUp();
    pixels_ = picture(2100 * 2100, 3);
    image_ = describe(telvane::PcxForm::kGrey, 2100, 2100, pixels_, {}, telvane::kEncodingNone);
    telvane::setPoolThreads(4);
  }
  Bytes pixels_;
  telvane::PcxImage image_;
  const Bytes old = picture(1000, 4);
};

TEST_F(WriteFailedBands, SizeLimitInAForkedChild) {
  const telvane::PcxImage& image = image_;
  const std::string file = path("old.pcx");
  writeFile(file, old);
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{3u << 20, 3u << 20};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(100);
    ::_exit(telvane::writePcx(file.c_str(), image));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EFBIG);
  EXPECT_EQ(readFile(file), old);
  EXPECT_EQ(listing(dir_), std::vector<std::string>{"old.pcx"});
}

TEST_F(WriteFailedBands, FullFilesystem) {
  const telvane::PcxImage& image = image_;
  const std::string small = smallFilesystem("small", 1024);
  if (small.empty()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string target = small + "/old.pcx";
  writeFile(target, old);
  EXPECT_EQ(telvane::writePcx(target.c_str(), image), ENOSPC);
  EXPECT_EQ(readFile(target), old);
  EXPECT_EQ(listing(small), std::vector<std::string>{"old.pcx"}) << "no temporary file left";
}

}  // namespace
