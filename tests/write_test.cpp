// Tests of the whole-image writer: the pixels of every form, run-length
// encoded and uncompressed, read back through the tests' own decoder
// (pcx_reference.hpp) and the core's reader, and the old file kept whole
// through every failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "read/read.hpp"
#include "write/write.hpp"
#include "pcx_reference.hpp"
#include "scratch.hpp"

namespace {

using WritePcx = ScratchDir;

Bytes noise(std::size_t count, unsigned seed, unsigned modulo = 256) {
  std::mt19937 rng(seed);
  Bytes b(count);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng() % modulo);
  return b;
}

telvane::PcxImage describe(telvane::PcxForm form, std::size_t h, std::size_t w,
                           const Bytes& pixels, const Bytes& map = {},
                           unsigned encoding = telvane::kEncodingRle,
                           telvane::PcxPadding padding = telvane::PcxPadding::kEven) {
  telvane::PcxPageOptions options;
  options.encoding = encoding;
  options.padding = padding;
  telvane::PcxImage image;
  const int error = telvane::describePcx(form, h, w, pixels.data(), map.empty() ? nullptr : map.data(),
                                         map.size() / 3, 72, 72, &image, options);
  EXPECT_EQ(error, telvane::kOk);
  return image;
}

// The pixels of a whole file as the core's reader gives them (every plane in
// `pixels`), or empty if it refuses the file.
Bytes coreRead(const Bytes& file) {
  telvane::PcxInfo info;
  if (telvane::readPcxInfo(file.data(), file.size(), &info) != telvane::kOk) return {};
  Bytes pixels(info.height * info.width * info.channels), map(telvane::kTrailingPaletteSize);
  Bytes work(telvane::pcxWorkSize(info));
  std::size_t rows = 0;
  if (telvane::decodePcx(file.data(), file.size(), info, pixels.data(), map.data(), work.data(),
                         &rows) != telvane::kOk) {
    return {};
  }
  return pixels;
}

// Sizes that cross the 16 x 16 tiles, the 128- and 64-row stretches of
// the gather, the blocks of rows (of padded staging rows at 300 x 2600 in 3
// and 4 channels) and the bytes of 1-bit lines, through every form and both
// encodings. Uncompressed, the body is exactly the lines' bytes, and the
// header differs from the run-length one only in the encoding byte.
TEST_F(WritePcx, EveryFormReadsBackToItsPixels) {
  struct Form {
    telvane::PcxForm form;
    std::size_t channels;
    unsigned modulo;
    std::size_t mapRows;
  };
  const Form forms[] = {
      {telvane::PcxForm::kGrey, 1, 256, 0},     {telvane::PcxForm::kIndexed8, 1, 200, 200},
      {telvane::PcxForm::kTrueColour, 3, 256, 0}, {telvane::PcxForm::kMono, 1, 2, 0},
      {telvane::PcxForm::kIndexed1, 1, 2, 2},   {telvane::PcxForm::kIndexed4, 1, 16, 16},
      {telvane::PcxForm::kTrueColourAlpha, 4, 256, 0},
  };
  const std::pair<std::size_t, std::size_t> sizes[] = {
      {1, 1},    {1, 17},    {17, 1},    {15, 33},  {16, 16},
      {33, 65},  {130, 47},  {210, 40},  {3, 20001}, {70, 4099}, {300, 2600}};
  const std::string file = path("img.pcx");
  unsigned seed = 1;
  for (const Form& f : forms) {
    for (const auto& [h, w] : sizes) {
      SCOPED_TRACE(std::to_string(static_cast<int>(f.form)) + ": " + std::to_string(h) + " x " +
                   std::to_string(w));
      // Runs as well as noise, so that both kinds of encoded unit appear.
      Bytes pixels = noise(h * w * f.channels, ++seed, f.modulo);
      for (std::size_t i = 0; i < pixels.size(); i += 7) pixels[i] = pixels[i / 2];
      const Bytes map = noise(3 * f.mapRows, seed);
      Bytes files[2];
      for (const unsigned encoding : {telvane::kEncodingRle, telvane::kEncodingNone}) {
        SCOPED_TRACE(encoding);
        const telvane::PcxImage image = describe(f.form, h, w, pixels, map, encoding);
        ASSERT_EQ(telvane::writePcx(file.c_str(), image), telvane::kOk);
        const Bytes bytes = readFile(file);
        const ReferenceImage d = referenceReadPcx(bytes);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.encoding, encoding);
        EXPECT_EQ(d.width, w);
        EXPECT_EQ(d.height, h);
        EXPECT_EQ(d.pixels, pixels);
        EXPECT_EQ(coreRead(bytes), pixels);
        EXPECT_EQ(d.trailing.empty(), f.form != telvane::PcxForm::kGrey &&
                                          f.form != telvane::PcxForm::kIndexed8);
        if (encoding == telvane::kEncodingNone) {
          EXPECT_EQ(bytes.size(), telvane::kHeaderSize + h * d.planes * image.bytesPerLine +
                                      (d.trailing.empty() ? 0 : telvane::kTrailingPaletteTail));
        }
        files[encoding] = bytes;
      }
      Bytes header = files[telvane::kEncodingNone];
      header.resize(telvane::kHeaderSize);
      header[telvane::offset::kEncoding] = telvane::kEncodingRle;
      EXPECT_TRUE(std::equal(header.begin(), header.end(), files[telvane::kEncodingRle].begin()));
    }
  }
  EXPECT_EQ(listing(dir_), std::vector<std::string>{"img.pcx"}) << "no temporary file left";
}

// Lines without padding: each plane's line in the fewest whole bytes (odd
// where that is odd), read back by the reference decoder and the core's
// reader in every form, both encodings; where the fewest bytes are even the
// file is the padded one.
TEST_F(WritePcx, UnpaddedLinesHoldTheFewestBytes) {
  struct Form {
    telvane::PcxForm form;
    std::size_t channels;
    unsigned modulo, bits;
    std::size_t mapRows;
  };
  const Form forms[] = {
      {telvane::PcxForm::kGrey, 1, 256, 8, 0},       {telvane::PcxForm::kIndexed8, 1, 200, 8, 200},
      {telvane::PcxForm::kTrueColour, 3, 256, 8, 0}, {telvane::PcxForm::kMono, 1, 2, 1, 0},
      {telvane::PcxForm::kIndexed1, 1, 2, 1, 2},     {telvane::PcxForm::kIndexed4, 1, 16, 1, 16},
      {telvane::PcxForm::kTrueColourAlpha, 4, 256, 8, 0},
  };
  const std::string file = path("img.pcx");
  unsigned seed = 100;
  for (const Form& f : forms) {
    const std::size_t widths[] = {1, 7, 9, 16, 37, 641, 4001};
    for (const std::size_t w : widths) {
      const std::size_t h = 5;
      Bytes pixels = noise(h * w * f.channels, ++seed, f.modulo);
      for (std::size_t i = 0; i < pixels.size(); i += 5) pixels[i] = pixels[i / 2];
      const Bytes map = noise(3 * f.mapRows, seed);
      for (const unsigned encoding : {telvane::kEncodingRle, telvane::kEncodingNone}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(f.form)) + ": width " + std::to_string(w) +
                     ", encoding " + std::to_string(encoding));
        const std::size_t fewest = (w * f.bits + 7) / 8;
        ASSERT_EQ(telvane::writePcx(file.c_str(), describe(f.form, h, w, pixels, map, encoding)),
                  telvane::kOk);
        const Bytes padded = readFile(file);
        ASSERT_EQ(telvane::writePcx(file.c_str(), describe(f.form, h, w, pixels, map, encoding,
                                                           telvane::PcxPadding::kNone)),
                  telvane::kOk);
        const Bytes bytes = readFile(file);
        EXPECT_EQ(telvane::readLe16(&bytes[telvane::offset::kBytesPerLine]), fewest);
        const ReferenceImage d = referenceReadPcx(bytes);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.pixels, pixels);
        EXPECT_EQ(coreRead(bytes), pixels);
        if (encoding == telvane::kEncodingNone) {
          EXPECT_EQ(bytes.size(), telvane::kHeaderSize + h * d.planes * fewest +
                                      (d.trailing.empty() ? 0 : telvane::kTrailingPaletteTail));
        }
        if (fewest % 2 == 0) {
          EXPECT_EQ(bytes, padded);
        }
      }
    }
  }
}

// The body of a small image byte for byte: run-length by default (as it
// always was), each line as its bytes are when uncompressed, at 8 bits and
// at 1 bit.
TEST_F(WritePcx, BodiesByteForByte) {
  struct Case {
    telvane::PcxForm form;
    std::size_t h, w;
    Bytes pixels, map;
    unsigned encoding;
    Bytes body;
    telvane::PcxPadding padding = telvane::PcxPadding::kEven;
  };
  const Bytes indices = {200, 2, 1, 2, 7, 2};  // rows 200 1 7 and 2 2 2
  const Bytes map(3 * 201, 0);
  const Bytes white(9, 1);                     // bytes 0xFF 0x80
  const Case cases[] = {
      {telvane::PcxForm::kIndexed8, 2, 3, indices, map, telvane::kEncodingRle,
       {0xC1, 200, 1, 7, 0, 0xC3, 2, 0}},
      {telvane::PcxForm::kIndexed8, 2, 3, indices, map, telvane::kEncodingNone,
       {200, 1, 7, 0, 2, 2, 2, 0}},
      {telvane::PcxForm::kMono, 1, 9, white, {}, telvane::kEncodingRle, {0xC1, 0xFF, 0x80}},
      {telvane::PcxForm::kMono, 1, 9, white, {}, telvane::kEncodingNone, {0xFF, 0x80}},
      {telvane::PcxForm::kIndexed8, 2, 3, indices, map, telvane::kEncodingRle,
       {0xC1, 200, 1, 7, 0xC3, 2}, telvane::PcxPadding::kNone},
      {telvane::PcxForm::kIndexed8, 2, 3, indices, map, telvane::kEncodingNone,
       {200, 1, 7, 2, 2, 2}, telvane::PcxPadding::kNone},
      {telvane::PcxForm::kMono, 1, 7, white, {}, telvane::kEncodingRle, {0xC1, 0xFE},
       telvane::PcxPadding::kNone},
  };
  const std::string file = path("small.pcx");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.form)) + " " + std::to_string(c.encoding));
    ASSERT_EQ(telvane::writePcx(file.c_str(),
                                describe(c.form, c.h, c.w, c.pixels, c.map, c.encoding, c.padding)),
              telvane::kOk);
    const Bytes got = readFile(file);
    ASSERT_GE(got.size(), telvane::kHeaderSize + c.body.size());
    EXPECT_EQ(got[telvane::offset::kEncoding], c.encoding);
    EXPECT_EQ(Bytes(got.begin() + telvane::kHeaderSize,
                    got.begin() + static_cast<long>(telvane::kHeaderSize + c.body.size())),
              c.body);
  }
}

TEST(WriteDescribe, RefusesWhatTheFormatCannotHold) {
  const std::uint8_t pixel = 0, map[3 * 17] = {};
  telvane::PcxImage image;
  struct Case {
    telvane::PcxForm form;
    std::size_t h, w, mapRows;
    unsigned dpi;
    int error;
  };
  const Case cases[] = {
      {telvane::PcxForm::kGrey, 65536, 1, 0, 72, telvane::kErrImageTooLarge},
      {telvane::PcxForm::kGrey, 1, 65535, 0, 72, telvane::kErrImageTooLarge},
      {telvane::PcxForm::kGrey, 1, 65534, 0, 72, telvane::kOk},
      {telvane::PcxForm::kMono, 1, 65535, 0, 72, telvane::kOk},
      {telvane::PcxForm::kMono, 1, 65536, 0, 72, telvane::kErrImageTooLarge},
      {telvane::PcxForm::kGrey, 0, 5, 0, 72, telvane::kErrImageTooLarge},
      {telvane::PcxForm::kIndexed1, 1, 1, 3, 72, telvane::kErrBadMap},
      {telvane::PcxForm::kIndexed4, 1, 1, 17, 72, telvane::kErrBadMap},
      {telvane::PcxForm::kIndexed8, 1, 1, 0, 72, telvane::kErrBadMap},
      {telvane::PcxForm::kGrey, 1, 1, 0, 0, telvane::kErrBadResolution},
      {telvane::PcxForm::kGrey, 1, 1, 0, 65536, telvane::kErrBadResolution},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + " x " + std::to_string(c.w));
    EXPECT_EQ(telvane::describePcx(c.form, c.h, c.w, &pixel, c.mapRows ? map : nullptr,
                                   c.mapRows, c.dpi, c.dpi, &image),
              c.error);
  }
}

// What a failing write leaves: the call's error, the old file byte for byte,
// and no temporary file beside it.
class WriteRewrite : public WritePcx {
 protected:
  void SetUp() override {
    WritePcx::SetUp();
    pixels_ = noise(200 * 300, 3);
    image_ = describe(telvane::PcxForm::kGrey, 200, 300, pixels_);
  }
  // Runs `writer` in a child process under a file-size limit; its exit code
  // is the writer's error.
  int inChild(rlim_t limit, const std::function<int()>& writer) {
    const pid_t child = ::fork();
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit rl{limit, limit};
      if (limit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(100);
      ::_exit(writer());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  Bytes pixels_;
  telvane::PcxImage image_;
};

TEST_F(WriteRewrite, FileSizeLimitKeepsTheOldFile) {
  const std::string file = path("old.pcx");
  const Bytes old = noise(100, 9);
  writeFile(file, old);
  const std::size_t whole = [&] {
    const std::string probe = path("probe.pcx");
    EXPECT_EQ(telvane::writePcx(probe.c_str(), image_), telvane::kOk);
    const std::size_t size = readFile(probe).size();
    ::unlink(probe.c_str());
    return size;
  }();
  // Cut in the body, then in the trailing palette.
  for (const rlim_t limit : {rlim_t{128 + 5000}, static_cast<rlim_t>(whole - 300)}) {
    SCOPED_TRACE(limit);
    const int error = inChild(limit, [&] { return telvane::writePcx(file.c_str(), image_); });
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(readFile(file), old);
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"old.pcx"});
  }
}

TEST_F(WriteRewrite, FullFilesystemKeepsTheOldFileAndTheLink) {
  const std::string small = smallFilesystem("small", 64);
  if (small.empty()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string target = small + "/target.pcx";
  const Bytes old = noise(20000, 4);
  writeFile(target, old);
  const std::string link = path("link.pcx");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const Bytes big = noise(400 * 400, 5);
  const telvane::PcxImage image = describe(telvane::PcxForm::kGrey, 400, 400, big);
  for (const std::string& name : {target, link}) {
    SCOPED_TRACE(name);
    const int error = telvane::writePcx(name.c_str(), image);
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(readFile(target), old);
    EXPECT_EQ(listing(small), std::vector<std::string>{"target.pcx"});
  }
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A write that fits goes through the link to its target.
  const Bytes fits = noise(50 * 50, 6);
  ASSERT_EQ(telvane::writePcx(link.c_str(), describe(telvane::PcxForm::kGrey, 50, 50, fits)),
            telvane::kOk);
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(referenceReadPcx(readFile(target)).pixels, fits);
}

TEST_F(WriteRewrite, KeepsThePermissionBits) {
  const std::string file = path("mode.pcx");
  writeFile(file, {1});
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(telvane::writePcx(file.c_str(), image_), telvane::kOk);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A new file gets what opening it would give.
  const mode_t mask = ::umask(022);
  const std::string fresh = path("new.pcx");
  ASSERT_EQ(telvane::writePcx(fresh.c_str(), image_), telvane::kOk);
  ::umask(mask);
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Devices are written in place, never renamed over; the nodes are made
// here, never the system's own.
TEST_F(WriteRewrite, DevicesAreWrittenInPlace) {
  const std::string full = path("full"), null = path("null");
  if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0 ||
      ::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make device nodes here";
  }
  EXPECT_EQ(telvane::writePcx(full.c_str(), image_), ENOSPC);
  EXPECT_EQ(telvane::writePcx(null.c_str(), image_), telvane::kOk);
  for (const std::string& node : {full, null}) {
    struct stat st;
    ASSERT_EQ(::lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << node;
  }
  EXPECT_EQ(listing(dir_).size(), 2u);
}

// A folder that takes no new file: an existing writable file is written in
// place, and a new one is refused with the system's reason.
TEST_F(WriteRewrite, FolderThatTakesNoNewFile) {
  const uid_t nobody = 65534;
  const std::string locked = path("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  const std::string file = locked + "/open.pcx";
  writeFile(file, {1, 2, 3});
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
  }
  const auto asNobody = [&](const std::string& name) {
    return inChild(RLIM_INFINITY, [&] {
      if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) return 101;
      return telvane::writePcx(name.c_str(), image_);
    });
  };
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  EXPECT_EQ(asNobody(file), telvane::kOk);
  EXPECT_EQ(referenceReadPcx(readFile(file)).pixels, pixels_);
  EXPECT_EQ(asNobody(locked + "/new.pcx"), EACCES);
  EXPECT_EQ(listing(locked), std::vector<std::string>{"open.pcx"});
}

TEST_F(WriteRewrite, UnwritableNamesChangeNothing) {
  struct Case {
    std::string name;
    int error;
  };
  const Case cases[] = {
      {path("missing/x.pcx"), ENOENT},
      {dir_, EISDIR},
      {dir_ + "/", EISDIR},
      {"", ENOENT},
      {path(std::string(300, 'x')), ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(telvane::writePcx(c.name.c_str(), image_), c.error);
  }
  telvane::PcxImage bad = image_;
  bad.bitsPerPixel = 4;
  EXPECT_EQ(telvane::writePcx(path("bad.pcx").c_str(), bad), telvane::kErrBadImage);
  bad = image_;
  bad.encoding = 2;
  EXPECT_EQ(telvane::writePcx(path("bad.pcx").c_str(), bad), telvane::kErrBadImage);
  EXPECT_TRUE(listing(dir_).empty());
}

}  // namespace
