// Tests of DCX, the container of PCX pages: the table's refusals, each page
// read from its own slice, the info read from the file alone, and the
// writer (new files, appending, what it refuses and what it keeps).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "format/dcx.hpp"
#include "read/read.hpp"
#include "scratch.hpp"
#include "write/write.hpp"

namespace {

// Shifts by 0, 8, 16 and 24 give the bytes lowest first, whatever the host's own byte order: 4100,
// which is 0x1004, goes in as 04 10 00 00.
void putLe32(Bytes& to, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) to.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A DCX file of the given table entries (the closing zero not added) and
// bytes after it.
Bytes container(std::initializer_list<std::uint32_t> entries, const Bytes& after = {}) {
  Bytes b;
  // Entries are offsets from the start of the file, so a caller must count the table itself. With
  // {16, 148, 0} the magic and three entries take 4 + 3 * 4 = 16 bytes, so the first page starts
  // at 16 and a second one, after 132 bytes, at 148.
  putLe32(b, telvane::kDcxMagic);
  for (const std::uint32_t e : entries) putLe32(b, e);
  b.insert(b.end(), after.begin(), after.end());
  return b;
}

// One whole 8-bit page of 2 x 2 pixels of `value`, the smallest PCX file.
Bytes page(std::uint8_t value) {
  telvane::PcxHeader h;
  // The maxima are inclusive coordinates, so 1 means two pixels each way.
  h.xMax = h.yMax = 1;
  h.bytesPerLine = 2;
  Bytes b(telvane::kHeaderSize);
  telvane::writePcxHeader(h, b.data());
  // Each row is a single run: the count byte 0xC2 says two, and the value follows. Two rows add 4
  // bytes to the 128 of the header, and the offsets written out in the tests below rely on that
  // total of 132.
  for (int row = 0; row < 2; ++row) {
    b.push_back(0xC2);
    b.push_back(value);
  }
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Does no bounds check of its own, so `s` must come from a table that was accepted for this same
// file.
Bytes slice(const Bytes& file, const telvane::PageSlice& s) {
  return Bytes(file.data() + s.offset, file.data() + s.offset + s.size);
}

// Hands over at most the largest table's worth of bytes together with the size of the whole file,
// so the entries are read from the head alone while the offsets are still judged against the real
// end.
int table(const Bytes& file, telvane::PageTable* t) {
  const std::size_t head = file.size() < telvane::kDcxMaxTableBytes ? file.size()
                                                                    : telvane::kDcxMaxTableBytes;
  return telvane::readPageTable(file.data(), head, file.size(), t);
}

TEST(FormatDcxTable, RefusesHostileTablesAndSlicesGoodOnes) {
  const Bytes p = page(7);  // 132 bytes
  Bytes tooMany;
  putLe32(tooMany, telvane::kDcxMagic);
  for (int i = 0; i < 1024; ++i) putLe32(tooMany, 4100);
  tooMany.insert(tooMany.end(), p.begin(), p.end());
  // The most pages: 1023 of them behind a full table.
  Bytes most;
  putLe32(most, telvane::kDcxMagic);
  for (std::uint32_t i = 0; i < 1023; ++i) putLe32(most, 4100 + 132 * i);
  putLe32(most, 0);
  for (int i = 0; i < 1023; ++i) most.insert(most.end(), p.begin(), p.end());
  // A table padded with zeros to its full size, as some writers make it.
  Bytes padded = container({4100, 0});
  padded.resize(4100, 0);
  padded.insert(padded.end(), p.begin(), p.end());

  struct Case {
    const char* what;
    Bytes file;
    int error;
    std::vector<telvane::PageSlice> pages;
  };
  const Case cases[] = {
      {"no pages", container({0}, p), telvane::kErrDcxNoPages, {}},
      {"no closing zero", container({12, 12}), telvane::kErrDcxTableOpen, {}},
      {"magic alone", container({}), telvane::kErrDcxTableOpen, {}},
      {"into the table", container({8, 0}, p), telvane::kErrDcxOffsetOutside, {}},
      {"past the end", container({12 + 132, 0}, p), telvane::kErrDcxOffsetOutside, {}},
      {"overlapping", container({16, 16, 0}, concat({p, p})), telvane::kErrDcxPageOrder, {}},
      {"out of order", container({148, 16, 0}, concat({p, p})), telvane::kErrDcxPageOrder, {}},
      {"1024 entries", tooMany, telvane::kErrDcxTooManyPages, {}},
      {"not PCX either", Bytes(200, 0), telvane::kErrNotPcx, {}},
      {"two pages", container({16, 148, 0}, concat({p, p})), telvane::kOk, {{16, 132}, {148, 132}}},
      {"a gap before a page", container({16, 0}, concat({{1, 2, 3, 4}, p})), telvane::kOk,
       {{16, 132}}},
      {"a padded table", padded, telvane::kOk, {{4100, 132}}},
      {"a PCX file", p, telvane::kOk, {{0, 132}}},
  };
  static telvane::PageTable t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(table(c.file, &t), c.error);
    if (c.error != telvane::kOk) continue;
    ASSERT_EQ(t.pages, c.pages.size());
    EXPECT_EQ(t.container, c.file != p);
    for (std::size_t k = 0; k < t.pages; ++k) {
      EXPECT_EQ(t.page[k].offset, c.pages[k].offset);
      EXPECT_EQ(t.page[k].size, c.pages[k].size);
    }
  }
  ASSERT_EQ(table(most, &t), telvane::kOk);
  EXPECT_EQ(t.pages, 1023u);
  EXPECT_EQ(t.page[1022].size, 132u);
}

// DCX files read from their pages alone, and written and appended to.
class ReadDcx : public ScratchDir {};
class WriteDcx : public ScratchDir {};

// The info from the file alone is what each page's slice gives; a broken
// page is named.
TEST_F(ReadDcx, InfoOfEveryPageFromTheFileAlone) {
  const Bytes grey = page(9);
  const Bytes file = concat({container({16, 148, 0}), grey, page(5)});
  writeFile(path("a.dcx"), file);
  static telvane::PageTable t;
  static telvane::PcxInfo infos[telvane::kDcxMaxPages];
  std::size_t size = 0, failed = 9;
  ASSERT_EQ(telvane::readPagesFileInfo(path("a.dcx").c_str(), telvane::kMaxPcxFile, &t, infos,
                                       &size, &failed),
            telvane::kOk);
  EXPECT_EQ(size, file.size());
  EXPECT_EQ(failed, 0u);
  ASSERT_EQ(t.pages, 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    telvane::PcxInfo want;
    ASSERT_EQ(telvane::readPcxInfo(file.data() + t.page[k].offset, t.page[k].size, &want),
              telvane::kOk);
    EXPECT_EQ(infos[k].width, want.width);
    EXPECT_EQ(infos[k].height, want.height);
    EXPECT_EQ(infos[k].colours, want.colours);
  }
  // Page 2 claims a bit depth no PCX file has.
  Bytes bad = page(5);
  bad[telvane::offset::kBitsPerPixel] = 3;
  writeFile(path("b.dcx"), concat({container({16, 148, 0}), grey, bad}));
  EXPECT_EQ(telvane::readPagesFileInfo(path("b.dcx").c_str(), telvane::kMaxPcxFile, &t, infos,
                                       &size, &failed),
            telvane::kErrBadForm);
  EXPECT_EQ(failed, 2u);
  // Chosen pages only, in the order asked: page 2's fault is not met when
  // only page 1 is asked for; a page past the last is named.
  const std::size_t first[] = {1, 1};
  EXPECT_EQ(telvane::readPagesFileInfo(path("b.dcx").c_str(), telvane::kMaxPcxFile, &t, infos,
                                       &size, &failed, first, 2),
            telvane::kOk);
  EXPECT_EQ(infos[1].width, 2u);
  const std::size_t reversed[] = {2, 1};
  ASSERT_EQ(telvane::readPagesFileInfo(path("a.dcx").c_str(), telvane::kMaxPcxFile, &t, infos,
                                       &size, &failed, reversed, 2),
            telvane::kOk);
  EXPECT_EQ(infos[0].colours, 0u);
  const std::size_t past[] = {1, 3};
  EXPECT_EQ(telvane::readPagesFileInfo(path("a.dcx").c_str(), telvane::kMaxPcxFile, &t, infos,
                                       &size, &failed, past, 2),
            telvane::kErrNoSuchPage);
  EXPECT_EQ(failed, 3u);
  // Without room for infos, only the table is read.
  EXPECT_EQ(telvane::readPagesFileInfo(path("b.dcx").c_str(), telvane::kMaxPcxFile, &t, nullptr,
                                       &size, &failed),
            telvane::kOk);
  EXPECT_EQ(t.pages, 2u);
}

// A page read from the file is its slice alone; a page past the last is
// refused with the count known.
TEST_F(ReadDcx, ReadsOnePageFromItsSliceAlone) {
  const Bytes file = concat({container({16, 148, 0}), page(1), page(2)});
  writeFile(path("a.dcx"), file);
  writeFile(path("a.pcx"), page(3));
  static telvane::PageTable t;
  struct Case {
    std::string file;
    std::size_t page;
    int error;
    Bytes want;
  };
  const Case cases[] = {
      {path("a.dcx"), 1, telvane::kOk, page(1)},
      {path("a.dcx"), 2, telvane::kOk, page(2)},
      {path("a.dcx"), 3, telvane::kErrNoSuchPage, {}},
      {path("a.pcx"), 1, telvane::kOk, page(3)},
      {path("a.pcx"), 2, telvane::kErrNoSuchPage, {}},
      {path("none.dcx"), 1, ENOENT, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " page " + std::to_string(c.page));
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(telvane::readFilePage(c.file.c_str(), telvane::kMaxPcxFile, c.page, std::malloc,
                                    std::free, &t, &data, &size),
              c.error);
    EXPECT_EQ(data == nullptr ? Bytes{} : Bytes(data, data + size), c.want);
    if (c.error == telvane::kErrNoSuchPage) {
      EXPECT_EQ(t.pages, c.page - 1);
    }
    std::free(data);
    // Mapped, the same slice.
    telvane::PageBytes mapped;
    EXPECT_EQ(telvane::takeFilePage(c.file.c_str(), telvane::kMaxPcxFile, c.page, &t, &mapped),
              c.error);
    EXPECT_EQ(Bytes(mapped.data, mapped.data + mapped.size), c.want);
    telvane::releasePageBytes(&mapped);
  }
}

// A mapped file that another program cuts short while it is read ends the
// read with an error; the process lives (its pages would fault).
TEST_F(ReadDcx, AFileCutShortUnderTheMappingIsAnError) {
  const std::string name = path("cut.pcx");
  writeFile(name, Bytes(1 << 20, 0x0A));
  static telvane::PageTable t;
  telvane::PageBytes bytes;
  ASSERT_EQ(telvane::takeFilePage(name.c_str(), telvane::kMaxPcxFile, 1, &t, &bytes), telvane::kOk);
  ASSERT_EQ(::truncate(name.c_str(), 4096), 0);
  struct Sum {
    const telvane::PageBytes* bytes;
    unsigned total;
  } sum{&bytes, 0};
  const auto job = [](void* context) noexcept {
    auto* s = static_cast<Sum*>(context);
    for (std::size_t i = 0; i < s->bytes->size; i += 4096) s->total += s->bytes->data[i];
    return 0;
  };
  EXPECT_EQ(telvane::guardPageBytes(bytes, job, &sum), bytes.mapped ? telvane::kErrFileCutShort : 0);
  // The guard is gone with the job: the bytes still there read as before.
  EXPECT_EQ(telvane::guardPageBytes(bytes, [](void*) noexcept { return 7; }, nullptr), 7);
  EXPECT_EQ(bytes.data[0], 0x0A);
  telvane::releasePageBytes(&bytes);
}

// What a file holds, from its first bytes on the descriptor opened.
TEST_F(ReadDcx, SniffsTheKindOfAFile) {
  writeFile(path("a.dcx"), concat({container({16, 0}), page(1)}));
  writeFile(path("a.pcx"), page(1));
  writeFile(path("png.pcx"), Bytes{0x89, 'P', 'N', 'G'});
  writeFile(path("empty"), Bytes{});
  struct Case {
    std::string file;
    int error;
    char kind;
  };
  const Case cases[] = {
      {path("a.dcx"), telvane::kOk, 'd'}, {path("a.pcx"), telvane::kOk, 'p'},
      {path("png.pcx"), telvane::kOk, 'o'}, {path("empty"), telvane::kOk, 'o'},
      {path("none"), ENOENT, 0},          {dir_, EISDIR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    char kind = 'x';
    EXPECT_EQ(telvane::sniffFileKind(c.file.c_str(), &kind), c.error);
    EXPECT_EQ(kind, c.kind);
  }
}

// Decodes page k of `file` into grey pixels.
Bytes decodePage(const Bytes& file, std::size_t k) {
  static telvane::PageTable t;
  // Here `k` counts from 0, unlike the page numbers readFilePage takes. Any failure gives empty
  // bytes, which can't equal the pixels a test expects.
  if (table(file, &t) != telvane::kOk || k >= t.pages) return {};
  const std::uint8_t* at = file.data() + t.page[k].offset;
  telvane::PcxInfo info;
  if (telvane::readPcxInfo(at, t.page[k].size, &info) != telvane::kOk) return {};
  // The buffers are sized from the info, so it must have been read successfully first.
  Bytes pixels(info.width * info.height * info.channels), map(768),
      work(telvane::pcxWorkSize(info));
  std::size_t rows = 0;
  if (telvane::decodePcx(at, t.page[k].size, info, pixels.data(), map.data(), work.data(),
                         &rows) != telvane::kOk) {
    return {};
  }
  return pixels;
}

// Height comes before width: greyImage(a, 2, 3) is two rows of three. The check is an EXPECT
// because a fatal ASSERT can't be used in a function that returns a value. Callers keep `pixels`
// alive until the image has been written.
telvane::PcxImage greyImage(const Bytes& pixels, std::size_t h, std::size_t w) {
  telvane::PcxImage image;
  EXPECT_EQ(telvane::describePcx(telvane::PcxForm::kGrey, h, w, pixels.data(), nullptr, 0, 72,
                                 72, &image),
            telvane::kOk);
  return image;
}

TEST_F(WriteDcx, WritesPagesAndAppendsKeepingTheOldOnes) {
  const Bytes a = {1, 2, 3, 4, 5, 6}, b = {200, 201, 202}, c = {9};
  const telvane::PcxImage first[] = {greyImage(a, 2, 3), greyImage(b, 3, 1)};
  const std::string f = path("p.dcx");
  ASSERT_EQ(telvane::writeDcx(f.c_str(), first, 2, false), telvane::kOk);
  const Bytes old = readFile(f);
  ASSERT_GE(old.size(), 12u);
  EXPECT_EQ(telvane::readLe32(old.data()), telvane::kDcxMagic);
  EXPECT_EQ(telvane::readLe32(old.data() + 4), telvane::dcxTableBytes(2));  // right after it
  EXPECT_EQ(telvane::readLe32(old.data() + 12), 0u);
  EXPECT_EQ(decodePage(old, 0), a);
  EXPECT_EQ(decodePage(old, 1), b);

  const telvane::PcxImage more[] = {greyImage(c, 1, 1)};
  ASSERT_EQ(telvane::writeDcx(f.c_str(), more, 1, true), telvane::kOk);
  const Bytes now = readFile(f);
  static telvane::PageTable before, after;
  ASSERT_EQ(table(old, &before), telvane::kOk);
  ASSERT_EQ(table(now, &after), telvane::kOk);
  ASSERT_EQ(after.pages, 3u);
  for (std::size_t k = 0; k < 2; ++k) {  // the old pages byte for byte
    EXPECT_EQ(slice(now, after.page[k]), slice(old, before.page[k]));
  }
  EXPECT_EQ(decodePage(now, 2), c);

  // Appending to a missing file makes it.
  ASSERT_EQ(telvane::writeDcx(path("new.dcx").c_str(), more, 1, true), telvane::kOk);
  EXPECT_EQ(decodePage(readFile(path("new.dcx")), 0), c);
}

TEST_F(WriteDcx, RefusalsLeaveTheOldFileAsItWas) {
  const Bytes px = {7};
  const telvane::PcxImage one[] = {greyImage(px, 1, 1)};
  telvane::PcxImage bad = one[0];
  bad.planes = 2;
  const Bytes pcx = page(4);
  writeFile(path("plain.dcx"), pcx);
  const std::string full = path("full.dcx");
  {
    static telvane::PcxImage many[telvane::kDcxMaxPages];
    for (telvane::PcxImage& m : many) m = one[0];
    ASSERT_EQ(telvane::writeDcx(full.c_str(), many, telvane::kDcxMaxPages, false), telvane::kOk);
  }
  const Bytes fullBytes = readFile(full);
  const Bytes broken = container({12, 12});
  writeFile(path("broken.dcx"), broken);

  struct Case {
    const char* what;
    std::string file;
    const telvane::PcxImage* pages;
    std::size_t count;
    bool append;
    int error;
  };
  const Case cases[] = {
      {"no pages", path("plain.dcx"), one, 0, false, telvane::kErrDcxNoPages},
      {"a page the writer cannot write", path("plain.dcx"), &bad, 1, false, telvane::kErrBadImage},
      {"appending to a PCX file", path("plain.dcx"), one, 1, true, telvane::kErrNotDcx},
      {"appending a 1024th page", full, one, 1, true, telvane::kErrDcxTooManyPages},
      {"appending to a broken table", path("broken.dcx"), one, 1, true, telvane::kErrDcxTableOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(telvane::writeDcx(c.file.c_str(), c.pages, c.count, c.append), c.error);
  }
  EXPECT_EQ(readFile(path("plain.dcx")), pcx);
  EXPECT_EQ(readFile(full), fullBytes);
  EXPECT_EQ(readFile(path("broken.dcx")), broken);

  // A FIFO cannot be rewound to the table: refused before a byte goes in.
  const std::string fifo = path("fifo.dcx");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(telvane::writeDcx(fifo.c_str(), one, 1, false), telvane::kErrDcxNotSeekable);
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);

  // Nor can a descriptor that puts every write at the end (a log opened for
  // appending, reached through its /proc link): refused, the file untouched.
  const std::string log = path("log.dcx");
  const int appending = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(appending, 0);
  ASSERT_EQ(::write(appending, "log", 3), 3);
  const std::string link = path("link.dcx");
  ASSERT_EQ(::symlink(("/proc/self/fd/" + std::to_string(appending)).c_str(), link.c_str()), 0);
  EXPECT_EQ(telvane::writeDcx(link.c_str(), one, 1, false), telvane::kErrDcxNotSeekable);
  ::close(appending);
  EXPECT_EQ(readFile(log), (Bytes{'l', 'o', 'g'}));
}

}  // namespace

namespace {

// The grey value of each page of `file`, in order (each page is 1 x 1).
std::vector<int> pageValues(const Bytes& file) {
  static telvane::PageTable t;
  std::vector<int> values;
  if (table(file, &t) != telvane::kOk) return values;
  for (std::size_t k = 0; k < t.pages; ++k) {
    const Bytes pixels = decodePage(file, k);
    values.push_back(pixels.size() == 1 ? pixels[0] : -1);
  }
  return values;
}

std::size_t namesIn(const std::string& dir) {
  std::size_t count = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) count += e->d_name[0] != '.' ? 1 : 0;
    ::closedir(d);
  }
  return count;
}

// Runs `body` in a child with a mount namespace of its own; what failed
// there, or "skip: ..." where the child cannot make one.
std::string inPrivateMounts(const std::function<std::string()>& body) {
  int status = 0;
  std::string message = reportFromChild(
      [&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
          return std::string("skip: no private mounts: ") + std::strerror(errno);
        }
        return body();
      },
      &status);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) message += " (the child died)";
  return message;
}

}  // namespace

// Three processes append fifteen pages each, one call a page, to one file:
// they wait for each other, so every page a call reported written is in the
// file, each process's in its order. So when no file is there at first
// (the first new file is never replaced by another), and when the file has
// a second hard link and is written in place.
TEST_F(WriteDcx, ConcurrentAppendsKeepEveryPage) {
  constexpr int kWriters = 3, kPages = 15;
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "a file with a second hard link" : "no file at first");
    const std::string f = path(inPlace ? "linked.dcx" : "new.dcx");
    std::vector<int> want;
    if (inPlace) {
      const Bytes first = {250};
      const telvane::PcxImage one[] = {greyImage(first, 1, 1)};
      ASSERT_EQ(telvane::writeDcx(f.c_str(), one, 1, false), telvane::kOk);
      ASSERT_EQ(::link(f.c_str(), path("second-link.dcx").c_str()), 0);
      want.push_back(250);
    }
    pid_t writers[kWriters];
    for (int w = 0; w < kWriters; ++w) {
      writers[w] = ::fork();
      if (writers[w] == 0) {
        for (int i = 0; i < kPages; ++i) {
          const Bytes value = {static_cast<std::uint8_t>(w * 16 + i + 1)};
          telvane::PcxImage image;
          if (telvane::describePcx(telvane::PcxForm::kGrey, 1, 1, value.data(), nullptr, 0, 72, 72,
                                   &image) != telvane::kOk) {
            ::_exit(2);
          }
          const int error = telvane::writeDcx(f.c_str(), &image, 1, true);
          if (error != telvane::kOk) {
            std::fprintf(stderr, "writer %d: %s\n", w, telvane::errorText(error));
            ::_exit(1);
          }
        }
        ::_exit(0);
      }
    }
    for (const pid_t w : writers) {
      int status = 0;
      ASSERT_EQ(::waitpid(w, &status, 0), w);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<int> got = pageValues(readFile(f));
    for (int w = 0; w < kWriters; ++w) {
      std::vector<int> mine;
      for (const int v : got) {
        if (v != 250 && (v - 1) / 16 == w) mine.push_back(v);
      }
      std::vector<int> inOrder;
      for (int i = 0; i < kPages; ++i) inOrder.push_back(w * 16 + i + 1);
      EXPECT_EQ(mine, inOrder) << "writer " << w;
    }
    EXPECT_EQ(got.size(), want.size() + kWriters * kPages);
    if (inPlace) {
      EXPECT_EQ(readFile(path("second-link.dcx")), readFile(f));
    }
  }
  EXPECT_EQ(namesIn(dir_), 3u) << "no temporary left";
}

// Appending in place (a second hard link) on a full disk: the append fails
// and the file is as it was, byte for byte, at both names; appends that
// fit then keep every old page and add theirs.
TEST_F(WriteDcx, FullDiskInPlaceAppendKeepsEveryOldPage) {
  const std::string small = path("small");
  ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
  const std::string failures = inPrivateMounts([&]() -> std::string {
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
      return std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
    }
    std::string failed;
    const auto expect = [&failed](bool ok, const char* what) {
      if (!ok) failed += std::string(what) + "; ";
    };
    const std::string f = small + "/pages.dcx";
    const Bytes a = {10}, b = {20}, c = {30}, d = {40};
    const telvane::PcxImage two[] = {greyImage(a, 1, 1), greyImage(b, 1, 1)};
    expect(telvane::writeDcx(f.c_str(), two, 2, false) == telvane::kOk, "the first two pages");
    expect(::link(f.c_str(), (small + "/second.dcx").c_str()) == 0, "a second link");
    const Bytes before = readFile(f);

    std::mt19937 rng(8);
    Bytes noisy(300 * 300);
    for (auto& v : noisy) v = static_cast<std::uint8_t>(rng());
    const telvane::PcxImage big = greyImage(noisy, 300, 300);
    expect(telvane::writeDcx(f.c_str(), &big, 1, true) == ENOSPC, "the big page is refused: ENOSPC");
    expect(readFile(f) == before, "the old file byte for byte");
    expect(readFile(small + "/second.dcx") == before, "the second name too");

    const telvane::PcxImage third[] = {greyImage(c, 1, 1)}, fourth[] = {greyImage(d, 1, 1)};
    expect(telvane::writeDcx(f.c_str(), third, 1, true) == telvane::kOk, "a page that fits");
    expect(telvane::writeDcx(f.c_str(), fourth, 1, true) == telvane::kOk, "another page that fits");
    const Bytes now = readFile(f);
    expect(pageValues(now) == std::vector<int>({10, 20, 30, 40}), "all four pages in order");
    expect(readFile(small + "/second.dcx") == now, "both names hold them");
    static telvane::PageTable old, kept;
    expect(table(before, &old) == telvane::kOk && table(now, &kept) == telvane::kOk, "both tables");
    for (std::size_t k = 0; k < 2; ++k) {
      expect(slice(now, kept.page[k]) == slice(before, old.page[k]), "an old page byte for byte");
    }
    ::umount(small.c_str());
    return failed;
  });
  if (failures.compare(0, 5, "skip:") == 0) GTEST_SKIP() << failures;
  EXPECT_EQ(failures, "");
}

// A FIFO that nobody writes, or reads: every reading call refuses it at
// once, and a DCX write refuses it by its type before an open could wait.
// Each call runs in a child that an alarm ends, so a wait fails the test
// instead of hanging it.
TEST_F(ReadDcx, FifosAreAnsweredWithoutWaiting) {
  const std::string fifo = path("fifo.pcx");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const char* name = fifo.c_str();
  const Bytes px = {7};
  const telvane::PcxImage one = greyImage(px, 1, 1);
  struct Call {
    const char* what;
    std::function<int()> call;
    int error;
  };
  const Call calls[] = {
      {"the whole file",
       [name] {
         std::uint8_t* data = nullptr;
         std::size_t size = 0;
         return telvane::readWholeFile(name, telvane::kMaxPcxFile, std::malloc, std::free, &data, &size);
       },
       telvane::kErrNotRegularFile},
      {"the info",
       [name] {
         telvane::PcxInfo info;
         std::size_t size = 0;
         return telvane::readPcxFileInfo(name, telvane::kMaxPcxFile, &info, &size);
       },
       telvane::kErrNotRegularFile},
      {"the pages' info",
       [name] {
         static telvane::PageTable t;
         std::size_t size = 0, failed = 0;
         return telvane::readPagesFileInfo(name, telvane::kMaxPcxFile, &t, nullptr, &size, &failed);
       },
       telvane::kErrNotRegularFile},
      {"a page",
       [name] {
         static telvane::PageTable t;
         std::uint8_t* data = nullptr;
         std::size_t size = 0;
         return telvane::readFilePage(name, telvane::kMaxPcxFile, 1, std::malloc, std::free, &t, &data,
                                      &size);
       },
       telvane::kErrNotRegularFile},
      {"a page, mapped",
       [name] {
         static telvane::PageTable t;
         telvane::PageBytes bytes;
         return telvane::takeFilePage(name, telvane::kMaxPcxFile, 1, &t, &bytes);
       },
       telvane::kErrNotRegularFile},
      {"its kind",
       [name] {
         char kind = 0;
         return telvane::sniffFileKind(name, &kind);
       },
       telvane::kErrNotRegularFile},
      {"a DCX file", [name, &one] { return telvane::writeDcx(name, &one, 1, false); },
       telvane::kErrDcxNotSeekable},
      {"a DCX append", [name, &one] { return telvane::writeDcx(name, &one, 1, true); },
       telvane::kErrDcxNotSeekable},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    const std::string report = reportFromChild([&] {
      ::alarm(20);
      return std::to_string(c.call());
    });
    ASSERT_FALSE(report.empty()) << "the call waited until its alarm";
    const int error = std::atoi(report.c_str());
    EXPECT_EQ(error, c.error) << telvane::errorText(error);
  }
}
