// Tests of the threaded writers: whole PCX and DCX files written in bands
// over the pool are the same bytes for every thread count and kernel path,
// and the writer thread keeps the order of its blocks and stops at the
// first failed write, leaving what a serial write leaves.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "machine/cpu.hpp"
#include "format/dcx.hpp"
#include "write/write.hpp"
#include "pcx_reference.hpp"
#include "machine/pool.hpp"
#include "scratch.hpp"
#include "encode/sink.hpp"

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
  telvane::PcxImage image;
  EXPECT_EQ(telvane::describePcx(form, h, w, pixels.data(), map.empty() ? nullptr : map.data(),
                                 map.size() / 3, 72, 72, &image, padding),
            telvane::kOk);
  image.encoding = encoding;
  return image;
}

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
      // Every path at the most threads; every thread count on the fastest.
      for (const telvane::CpuLevel& level : telvane::kCpuLevels) {
        telvane::limitCpuFeatures(level.features);
        telvane::setPoolThreads(telvane::kMaxPoolThreads);
        ASSERT_EQ(telvane::writePcx(file.c_str(), image), telvane::kOk);
        ASSERT_EQ(readFile(file), serial) << level.name;
      }
      for (std::size_t threads = 1; threads < telvane::kMaxPoolThreads; ++threads) {
        telvane::setPoolThreads(threads);
        ASSERT_EQ(telvane::writePcx(file.c_str(), image), telvane::kOk);
        ASSERT_EQ(readFile(file), serial) << threads << " threads";
      }
    }
  }
}

TEST_F(WriteBands, DcxPagesAreTheSameForEveryThreadCount) {
  const std::size_t h = 1500, w = 1500;
  const Bytes grey = picture(h * w * 2, 7), colour = picture(h * w * 3, 8);
  const telvane::PcxImage pages[] = {
      describe(telvane::PcxForm::kGrey, h, 2 * w, grey, {}, telvane::kEncodingRle),
      describe(telvane::PcxForm::kTrueColour, h, w, colour, {}, telvane::kEncodingRle)};
  const std::string file = path("pages.dcx");
  Bytes serial;
  for (const std::size_t threads : {1u, 2u, 3u, 8u}) {
    telvane::setPoolThreads(threads);
    ASSERT_EQ(telvane::writeDcx(file.c_str(), pages, 2, false), telvane::kOk);
    if (threads == 1) serial = readFile(file);
    EXPECT_EQ(readFile(file), serial) << threads << " threads";
  }
}

// The writer thread: blocks in the order put; after the first failure
// (the filesystem full) nothing more is written, every later put and the
// stop report it, and the file holds a prefix of the blocks.
TEST_F(WriteBands, WriterKeepsTheOrderAndStopsAtTheFirstFailure) {
  Bytes all;
  std::vector<Bytes> blocks;
  for (unsigned i = 0; i < 60; ++i) {
    blocks.push_back(picture(4096 + 37 * i, 20 + i));
    all.insert(all.end(), blocks.back().begin(), blocks.back().end());
  }
  const auto writeAll = [&](const std::string& name, int* firstPutError) {
    std::FILE* stream = std::fopen(name.c_str(), "wb");
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(telvane::unbufferStream(stream), telvane::kOk);
    telvane::BlockWriter writer;
    telvane::startBlockWriter(&writer, stream);
    *firstPutError = telvane::kOk;
    for (const Bytes& b : blocks) {
      const int error = telvane::putBlock(&writer, b.data(), b.size());
      if (error != telvane::kOk && *firstPutError == telvane::kOk) *firstPutError = error;
    }
    const int error = telvane::stopBlockWriter(&writer);
    std::fclose(stream);
    return error;
  };
  int putError = 0;
  EXPECT_EQ(writeAll(path("whole"), &putError), telvane::kOk);
  EXPECT_EQ(readFile(path("whole")), all);

  const std::string small = smallFilesystem("small", 64);
  if (small.empty()) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(writeAll(small + "/cut", &putError), ENOSPC);
  EXPECT_TRUE(putError == telvane::kOk || putError == ENOSPC);
  const Bytes cut = readFile(small + "/cut");
  ASSERT_LT(cut.size(), all.size());
  EXPECT_TRUE(std::equal(cut.begin(), cut.end(), all.begin()));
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
