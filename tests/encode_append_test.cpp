// Tests of the line encoder and the matrix append writer.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "encode/append.hpp"
#include "cpu_levels.hpp"
#include "encode/encode.hpp"
#include "guarded.hpp"
#include "scratch.hpp"
#include "strict_decode.hpp"

namespace {

Bytes encode(const Bytes& line) {
  Bytes out(telvane::maxEncodedSize(line.size()));
  out.resize(telvane::encodeLine(line.data(), line.size(), out.data()));
  return out;
}

// The two bare-byte rules, as members of a path.
struct Rule {
  const char* name;
  telvane::EncodeFn telvane::EncoderPath::*fn;
  std::uint8_t bareMax;
};
constexpr Rule kRules[] = {
    {"telvane", &telvane::EncoderPath::encode, telvane::kMaxBareValue},
    {"compact", &telvane::EncoderPath::encodeCompact, telvane::kMaxCompactBareValue},
};

// Encodes by one path and rule from `align` bytes into a buffer of its own,
// so that every alignment of the input is tried.
Bytes encodeBy(const telvane::EncoderPath& path, const Rule& rule, const Bytes& line,
               std::size_t align = 0) {
  Bytes in(align + line.size());
  std::copy(line.begin(), line.end(), in.begin() + static_cast<long>(align));
  Bytes out(telvane::maxEncodedSize(line.size()));
  out.resize((path.*rule.fn)(in.data() + align, line.size(), out.data()));
  return out;
}

// The paths this processor can run, level by level, the portable loop last.
std::vector<const telvane::EncoderPath*> availablePaths() {
  return pathsByLevel<telvane::EncoderPath>(telvane::chosenEncoderPath);
}

const telvane::EncoderPath& portable() { return *availablePaths().back(); }

Bytes repeat(std::size_t count, std::uint8_t value) {
  return Bytes(count, value);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

bool decode(const Bytes& in, Bytes& out) { return strictDecode(in.data(), in.size(), out); }

TEST(EncodeLine, TableOfCases) {
  struct Case {
    const char* name;
    Bytes input;
    Bytes expected;
  };
  const Case cases[] = {
      {"3F bare", {0x3F}, {0x3F}},
      {"00 bare", {0x00}, {0x00}},
      {"40 paired", {0x40}, {0xC1, 0x40}},
      {"C0 paired", {0xC0}, {0xC1, 0xC0}},
      {"FF paired", {0xFF}, {0xC1, 0xFF}},
      {"run of two low", {0x05, 0x05}, {0xC2, 0x05}},
      {"run of two high", {0xBF, 0xBF}, {0xC2, 0xBF}},
      {"distinct low", {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}},
      {"distinct high", {0x40, 0x41}, {0xC1, 0x40, 0xC1, 0x41}},
      {"63 x 07", repeat(63, 0x07), {0xFF, 0x07}},
      {"64 x 07", repeat(64, 0x07), {0xFF, 0x07, 0x07}},
      {"64 x 80", repeat(64, 0x80), {0xFF, 0x80, 0xC1, 0x80}},
      {"126 x 09", repeat(126, 0x09), {0xFF, 0x09, 0xFF, 0x09}},
      {"127 x 09", repeat(127, 0x09), {0xFF, 0x09, 0xFF, 0x09, 0x09}},
      {"runs meet", concat({repeat(3, 0x41), repeat(2, 0x42), {0x01}}),
       {0xC3, 0x41, 0xC2, 0x42, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode(c.input), c.expected);
  }
}

// The whole-image writer's rule: every lone byte below the count bytes bare.
TEST(EncodeLineCompact, LoneBytesBelowTheCountBytesStandBare) {
  const std::pair<Bytes, Bytes> cases[] = {
      {{0x40}, {0x40}},
      {{0xBF}, {0xBF}},
      {{0xC0}, {0xC1, 0xC0}},
      {{0xFF}, {0xC1, 0xFF}},
      {{0x80, 0x80}, {0xC2, 0x80}},
      {{0x40, 0x41, 0xC5}, {0x40, 0x41, 0xC1, 0xC5}},
      {repeat(64, 0x90), {0xFF, 0x90, 0x90}},
  };
  for (const auto& [input, expected] : cases) {
    Bytes out(telvane::maxEncodedSize(input.size()));
    out.resize(telvane::encodeLineCompact(input.data(), input.size(), out.data()));
    EXPECT_EQ(out, expected);
  }
}

TEST(EncodeLine, EveryValueInOrder) {
  Bytes line(256);
  for (int v = 0; v < 256; ++v) line[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
  Bytes expected;
  for (int v = 0; v < 64; ++v) expected.push_back(static_cast<std::uint8_t>(v));
  for (int v = 64; v < 256; ++v) {
    expected.push_back(0xC1);
    expected.push_back(static_cast<std::uint8_t>(v));
  }
  const Bytes got = encode(line);
  EXPECT_EQ(got.size(), 448u);
  EXPECT_EQ(got, expected);
}

TEST(EncodeLine, WorstCaseIsExactlyTwiceTheLine) {
  Bytes line(1001);
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>(0x40 + i % 2);
  EXPECT_EQ(encode(line).size(), 2 * line.size());
}

// Random lines made of runs whose lengths and values sit on the encoder's
// boundaries decode back to themselves, never exceed twice their length,
// and never write past that bound.
TEST(EncodeLine, RoundTripsAroundTheBoundaries) {
  std::mt19937 rng(20261222);
  const std::size_t runLengths[] = {1, 1, 1, 2, 3, 62, 63, 64, 125, 126, 127, 200};
  const std::uint8_t values[] = {0x00, 0x3F, 0x40, 0x41, 0xBF, 0xC0, 0xC1, 0xFF};
  for (int trial = 0; trial < 3000; ++trial) {
    const std::size_t m = 1 + rng() % (trial < 2000 ? 300 : 5000);
    Bytes line;
    while (line.size() < m) {
      const std::size_t run = rng() % 3 == 0 ? 1 + rng() % 70 : runLengths[rng() % std::size(runLengths)];
      const std::uint8_t value = rng() % 4 == 0 ? static_cast<std::uint8_t>(rng())
                                                : values[rng() % std::size(values)];
      line.insert(line.end(), std::min(run, m - line.size()), value);
    }
    const std::size_t bound = telvane::maxEncodedSize(m);
    Bytes out(bound + 16, 0xAA);  // guard bytes after the bound
    const std::size_t length = telvane::encodeLine(line.data(), m, out.data());
    ASSERT_GE(length, 1u);
    ASSERT_LE(length, bound);
    for (std::size_t i = bound; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA) << "wrote past the bound";
    out.resize(length);
    Bytes back;
    ASSERT_TRUE(decode(out, back)) << "trial " << trial;
    ASSERT_EQ(back, line) << "trial " << trial;
    for (const telvane::EncoderPath* path : availablePaths()) {
      for (const Rule& rule : kRules) {
        const Bytes got = encodeBy(*path, rule, line, static_cast<std::size_t>(trial % 32));
        ASSERT_EQ(got, encodeBy(portable(), rule, line)) << path->name << ", " << rule.name << ", trial " << trial;
        ASSERT_TRUE(strictDecode(got.data(), got.size(), back, rule.bareMax));
        ASSERT_EQ(back, line);
      }
    }
  }
}

// Every vector path gives exactly the portable loop's bytes on lines built so
// that lone stretches, runs and the 63-byte cap fall on each side of the
// vector widths and of the point where the portable loop takes over the end
// of the line.
TEST(EncodeLine, VectorPathsMatchThePortableLoop) {
  using Make = std::uint8_t (*)(std::size_t i);
  const Make patterns[] = {
      [](std::size_t i) { return static_cast<std::uint8_t>(0x40 + i % 2); },         // lone, paired
      [](std::size_t i) { return static_cast<std::uint8_t>(i % 2); },                // lone, bare
      [](std::size_t i) { return static_cast<std::uint8_t>(0x3E + i % 3); },         // across 3F/40
      [](std::size_t i) { return static_cast<std::uint8_t>(0xBE + i % 3); },         // across BF/C0
      [](std::size_t i) { return static_cast<std::uint8_t>(i / 2 % 2 ? 0xFF : 0x3F); },  // pairs
      [](std::size_t) { return static_cast<std::uint8_t>(0xC0); },                   // one run
      [](std::size_t i) { return static_cast<std::uint8_t>(i < 63 ? 7 : i % 2); },   // cap, then lone
      [](std::size_t i) { return static_cast<std::uint8_t>(i / 64 % 2 ? 0x80 : 0x81); },
      [](std::size_t i) { return static_cast<std::uint8_t>(i % 17 == 16 ? 9 : 0x90 + i % 2); },
      [](std::size_t i) { return static_cast<std::uint8_t>(i % 40 < 33 ? 0xA0 + i % 2 : 5); },
  };
  for (const telvane::EncoderPath* path : availablePaths()) {
    for (const Rule& rule : kRules) {
      SCOPED_TRACE(std::string(path->name) + ", " + rule.name);
      for (std::size_t p = 0; p < std::size(patterns); ++p) {
        for (std::size_t m = 1; m <= 300; ++m) {
          for (std::size_t shift = 0; shift < 3; ++shift) {
            Bytes line(m);
            for (std::size_t i = 0; i < m; ++i) line[i] = patterns[p](i + shift);
            ASSERT_EQ(encodeBy(*path, rule, line, (m + shift) % 32), encodeBy(portable(), rule, line))
                << "pattern " << p << ", m " << m << ", shift " << shift;
          }
        }
      }
      // Long lines of one value, where full runs go several at a time, with
      // other bytes after them.
      for (std::size_t m = 250; m <= 900; m += 13) {
        Bytes line(m, 0x9A);
        line[m - 1 - m % 3] = 0x05;
        ASSERT_EQ(encodeBy(*path, rule, line, m % 32), encodeBy(portable(), rule, line)) << "m " << m;
      }
      // Runs of every length from 1 to 130, alternating values on both sides
      // of each bare limit.
      for (std::size_t run = 1; run <= 130; ++run) {
        for (const std::uint8_t low : {std::uint8_t{0x3F}, std::uint8_t{0xBF}}) {
          Bytes line;
          for (std::size_t r = 0; line.size() < 700; ++r) {
            line.insert(line.end(), run + r % 3, static_cast<std::uint8_t>(r % 2 ? low : low + 1));
          }
          ASSERT_EQ(encodeBy(*path, rule, line, run % 32), encodeBy(portable(), rule, line)) << "run " << run;
        }
      }
    }
  }
}

// The bit packer: a hand-worked row (the leftmost pixel in the high bit,
// plane p from bit p), then every path against the portable loop on rows
// of every multiple of 8 up to 400 pixels, 1 to 4 planes, read flush
// against an inaccessible page and written into lines that end at one.
TEST(EncodePackPlanes, EveryPathAsThePortableLoop) {
  const Bytes row = {1, 0, 0, 0, 0, 0, 0, 3, 2, 2, 0, 15, 0, 0, 0, 8};
  for (const telvane::EncoderPath* path : availablePaths()) {
    Bytes out(8);
    path->pack(row.data(), row.size(), 4, out.data(), 2);
    EXPECT_EQ(out, (Bytes{0x81, 0x10, 0x01, 0xD0, 0x00, 0x10, 0x00, 0x11})) << path->name;
  }
  std::mt19937 rng(20270104);
  for (std::size_t count = 8; count <= 400; count += 8) {
    Guarded in(count, true);
    for (std::size_t i = 0; i < count; ++i) in.data()[i] = static_cast<std::uint8_t>(rng());
    for (unsigned planes = 1; planes <= 4; ++planes) {
      const std::size_t line = count / 8;
      Bytes expected(planes * line);
      portable().pack(in.data(), count, planes, expected.data(), line);
      for (const telvane::EncoderPath* path : availablePaths()) {
        Guarded out(planes * line, true);
        path->pack(in.data(), count, planes, out.data(), line);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.data()))
            << path->name << ", " << count << " pixels, " << planes << " planes";
      }
    }
  }
}

// Lines of runs around the vector widths and the 63-byte cap, of every
// length up to 300 and some longer, encoded by every path and rule from
// input that touches an inaccessible page on one side or the other into
// exactly maxEncodedSize bytes that touch one after: the same bytes as the
// portable loop, and no access outside either buffer.
TEST(EncodeLine, PathsStayInsideGuardPages) {
  std::mt19937 rng(20261223);
  const std::size_t runLengths[] = {1, 1, 1, 2, 31, 32, 33, 62, 63, 64, 65, 95, 96, 127};
  std::vector<std::size_t> lengths;
  for (std::size_t m = 1; m <= 300; ++m) lengths.push_back(m);
  for (std::size_t m : {511u, 1024u, 4095u, 4096u, 4097u}) lengths.push_back(m);
  for (const std::size_t m : lengths) {
    for (int trial = 0; trial < 4; ++trial) {
      Bytes line;
      while (line.size() < m) {
        const std::size_t run = runLengths[rng() % std::size(runLengths)];
        const auto value = static_cast<std::uint8_t>(trial % 2 ? rng() : 0x3E + rng() % 4);
        line.insert(line.end(), std::min(run, m - line.size()), value);
      }
      for (const bool atEnd : {true, false}) {
        Guarded in(m, atEnd);
        std::copy(line.begin(), line.end(), in.data());
        Guarded out(telvane::maxEncodedSize(m), true);
        for (const telvane::EncoderPath* path : availablePaths()) {
          for (const Rule& rule : kRules) {
            const std::size_t length = (path->*rule.fn)(in.data(), m, out.data());
            ASSERT_EQ(Bytes(out.data(), out.data() + length), encodeBy(portable(), rule, line))
                << path->name << ", " << rule.name << ", m " << m << ", trial " << trial;
          }
        }
      }
    }
  }
}

// The matrix form gives the lines one after another, exactly as the line
// encoder does, with no run across a column's end: columns of one value that
// continue into the next, columns shorter and longer than a vector step, and
// long runs that end just before, at and after a column's end.
TEST(EncodeLines, MatchTheLinesOneAfterAnother) {
  std::mt19937 rng(20261224);
  std::vector<std::size_t> heights;
  for (std::size_t m = 1; m <= 70; ++m) heights.push_back(m);
  for (std::size_t m : {95u, 96u, 97u, 126u, 127u, 128u, 129u, 300u}) heights.push_back(m);
  const std::size_t runLengths[] = {1, 1, 2, 5, 31, 33, 63, 64, 100, 200};
  for (const std::size_t m : heights) {
    for (const std::size_t n : {1u, 2u, 3u, 9u, 40u}) {
      for (int trial = 0; trial < 3; ++trial) {
        Bytes data;
        while (data.size() < m * n) {
          const std::size_t run = trial == 0 ? m * n : runLengths[rng() % std::size(runLengths)];
          const auto value = static_cast<std::uint8_t>(trial == 2 ? rng() : 0x3F + rng() % 2);
          data.insert(data.end(), std::min(run, m * n - data.size()), value);
        }
        Guarded in(m * n, trial % 2 == 0);
        std::copy(data.begin(), data.end(), in.data());
        Guarded out(telvane::maxEncodedSize(m) * n, true);
        for (const telvane::EncoderPath* path : availablePaths()) {
          const telvane::EncodeLinesFn forms[] = {path->encodeLines, path->encodeLinesCompact};
          for (std::size_t r = 0; r < std::size(kRules); ++r) {
            Bytes expected;
            for (std::size_t c = 0; c < n; ++c) {
              const Bytes line = encodeBy(portable(), kRules[r],
                                          Bytes(data.begin() + static_cast<long>(c * m),
                                                data.begin() + static_cast<long>((c + 1) * m)));
              expected.insert(expected.end(), line.begin(), line.end());
            }
            const std::size_t length = forms[r](in.data(), m, n, out.data());
            ASSERT_EQ(Bytes(out.data(), out.data() + length), expected)
                << path->name << ", " << kRules[r].name << ", m " << m << ", n " << n
                << ", trial " << trial;
          }
        }
      }
    }
  }
}

// ----------------------------------------------------------------------------
// The append writer.

// The encoded lines of a column-order matrix, joined.
Bytes encodeMatrix(std::size_t m, std::size_t n, const Bytes& data) {
  Bytes all;
  for (std::size_t c = 0; c < n; ++c) {
    const Bytes line = encode(Bytes(data.begin() + static_cast<long>(c * m),
                                    data.begin() + static_cast<long>((c + 1) * m)));
    all.insert(all.end(), line.begin(), line.end());
  }
  return all;
}

class EncodeAppend : public ScratchDir {};

TEST_F(EncodeAppend, EachColumnIsItsOwnLine) {
  struct Case {
    const char* name;
    std::size_t m, n;
    Bytes data;
    Bytes expected;
  };
  const Case cases[] = {
      {"2 x 2 of 07: runs stop at the column", 2, 2, repeat(4, 0x07), {0xC2, 0x07, 0xC2, 0x07}},
      {"1 x 3 of 41: three one-byte lines", 1, 3, repeat(3, 0x41), {0xC1, 0x41, 0xC1, 0x41, 0xC1, 0x41}},
      {"3 x 1 of 41: one line", 3, 1, repeat(3, 0x41), {0xC3, 0x41}},
      {"2 x 3 mixed", 2, 3, {0x01, 0x01, 0x40, 0x3F, 0xC0, 0xC0}, {0xC2, 0x01, 0xC1, 0x40, 0x3F, 0xC2, 0xC0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(c.name);
    ASSERT_EQ(telvane::appendMatrix(file.c_str(), c.m, c.n, c.data.data()), telvane::kOk);
    EXPECT_EQ(readFile(file), c.expected);
  }
}

TEST_F(EncodeAppend, KeepsWhatTheFileHoldsAndAppendsEachCall) {
  const std::string file = path("image.pcx");
  Bytes header(128);
  for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(i * 7);
  writeFile(file, header);

  std::mt19937 rng(7);
  const std::size_t m = 300, n = 20;
  Bytes data(m * n);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 5 == 0 ? rng() : 0x80);
  const Bytes body = encodeMatrix(m, n, data);

  ASSERT_EQ(telvane::appendMatrix(file.c_str(), m, n, data.data()), telvane::kOk);
  ASSERT_EQ(telvane::appendMatrix(file.c_str(), m, n, data.data()), telvane::kOk);
  EXPECT_EQ(readFile(file), concat({header, body, body}));
}

// Matrices that fill the writer's block many times over, in short columns
// and in columns whose one line needs more than the block: the file holds
// every line, in order, as the line encoder writes it.
TEST_F(EncodeAppend, LargeMatricesReachTheFileWhole) {
  const struct {
    std::size_t m, n;
  } cases[] = {{1, 3u << 20}, {5, 700000}, {33, 100000}, {64, 40000}, {700000, 3}};
  std::mt19937 rng(13);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + " x " + std::to_string(c.n));
    Bytes data(c.m * c.n);
    for (std::size_t i = 0; i < data.size();) {
      const std::size_t run = rng() % 4 == 0 ? 1 + rng() % 200 : 1;
      const auto value = static_cast<std::uint8_t>(rng());
      for (std::size_t r = 0; r < run && i < data.size(); ++r) data[i++] = value;
    }
    const std::string file = path("large-" + std::to_string(c.m));
    ASSERT_EQ(telvane::appendMatrix(file.c_str(), c.m, c.n, data.data()), telvane::kOk);
    EXPECT_TRUE(readFile(file) == encodeMatrix(c.m, c.n, data));
  }
}

TEST_F(EncodeAppend, EmptyMatrixCreatesTheFileAndAppendsNothing) {
  const std::pair<std::size_t, std::size_t> shapes[] = {{0, 0}, {0, 5}, {5, 0}};
  for (const auto& [m, n] : shapes) {
    SCOPED_TRACE(std::to_string(m) + " x " + std::to_string(n));
    const std::string missing = path("new-" + std::to_string(m) + "x" + std::to_string(n));
    ASSERT_EQ(telvane::appendMatrix(missing.c_str(), m, n, nullptr), telvane::kOk);
    EXPECT_TRUE(exists(missing));
    EXPECT_TRUE(readFile(missing).empty());

    const std::string existing = path("old");
    writeFile(existing, {1, 2, 3});
    ASSERT_EQ(telvane::appendMatrix(existing.c_str(), m, n, nullptr), telvane::kOk);
    EXPECT_EQ(readFile(existing), (Bytes{1, 2, 3}));
  }
}

TEST_F(EncodeAppend, UnopenablePathsGiveTheSystemsTextAndCreateNothing) {
  const std::string longName = path(std::string(300, 'x'));
  struct Case {
    std::string file;
    int error;
  };
  const Case cases[] = {
      {path("missing/dir/file.pcx"), ENOENT},
      {dir_, EISDIR},
      {"", ENOENT},
      {longName, ENAMETOOLONG},
  };
  const Bytes data{1, 2, 3, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const int error = telvane::appendMatrix(c.file.c_str(), 2, 2, data.data());
    EXPECT_EQ(error, c.error);
    EXPECT_STREQ(telvane::errorText(error), std::strerror(c.error));
  }
  EXPECT_FALSE(exists(path("missing")));
  EXPECT_FALSE(exists(longName));
}

// A full device takes the stream's buffer silently; the failure shows when
// the stream is flushed at close (a small matrix) or at the write request
// itself (a line larger than the stream's buffer).
TEST_F(EncodeAppend, FullDeviceIsReportedNeverLost) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::size_t sizes[] = {1, 8u << 20};
  for (const std::size_t m : sizes) {
    SCOPED_TRACE(m);
    Bytes line(m);
    for (std::size_t i = 0; i < m; ++i) line[i] = static_cast<std::uint8_t>(0x40 + i % 2);
    const int error = telvane::appendMatrix("/dev/full", m, 1, line.data());
    EXPECT_EQ(error, ENOSPC);
  }
}

// A file-size limit cuts the append part-way: the call reports it, and the
// file holds what it had followed by exactly a prefix of the encoded lines.
TEST_F(EncodeAppend, FileSizeLimitLeavesAPrefixOfTheLines) {
  const std::string file = path("limited.pcx");
  const Bytes header(128, 0x0A);
  writeFile(file, header);
  const std::size_t m = 1000, n = 50;
  std::mt19937 rng(11);
  Bytes data(m * n);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const Bytes body = encodeMatrix(m, n, data);
  const rlim_t limit = 128 + 20000 + 333;
  ASSERT_LT(limit, 128 + body.size());

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(100);
    ::_exit(telvane::appendMatrix(file.c_str(), m, n, data.data()));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EFBIG);

  const Bytes got = readFile(file);
  ASSERT_EQ(got.size(), limit);
  const Bytes whole = concat({header, body});
  EXPECT_EQ(got, Bytes(whole.begin(), whole.begin() + static_cast<long>(limit)));
}

TEST_F(EncodeAppend, RowCountWhoseDoubleOverflowsIsRefusedBeforeOpening) {
  const std::string file = path("huge.pcx");
  const std::size_t m = std::numeric_limits<std::size_t>::max() / 2 + 1;
  const std::uint8_t byte = 0;
  const int error = telvane::appendMatrix(file.c_str(), m, 1, &byte);
  EXPECT_EQ(error, telvane::kErrTooManyRows);
  EXPECT_STREQ(telvane::errorText(error), "Data array has too many rows to encode");
  EXPECT_FALSE(exists(file));
}

// The working memory comes from the caller's allocator: one block per call
// (the sink's block, with room for at least one line), given back once; a
// refused block ends the call cleanly.
std::size_t gObtained = 0, gReleased = 0, gLastSize = 0;
bool gRefuse = false;
void* countingObtain(std::size_t bytes) {
  ++gObtained;
  gLastSize = bytes;
  return gRefuse ? nullptr : std::calloc(bytes, 1);
}
void countingRelease(void* block) {
  ++gReleased;
  std::free(block);
}

TEST_F(EncodeAppend, TakesOneLineBufferFromTheCallersAllocator) {
  const std::string file = path("alloc.pcx");
  const Bytes data(7 * 9, 0x42);
  gObtained = gReleased = 0;
  gRefuse = false;
  ASSERT_EQ(telvane::appendMatrix(file.c_str(), 7, 9, data.data(), countingObtain, countingRelease),
            telvane::kOk);
  EXPECT_EQ(gObtained, 1u);
  EXPECT_EQ(gReleased, 1u);
  EXPECT_GE(gLastSize, 14u) << "room for the worst-case line";
  EXPECT_LE(gLastSize, 14u + 14u * 9u) << "the block is capped by what the matrix can encode to";

  ASSERT_EQ(telvane::appendMatrix(file.c_str(), 0, 9, nullptr, countingObtain, countingRelease),
            telvane::kOk);
  EXPECT_EQ(gObtained, 1u) << "an empty matrix takes no buffer";

  gRefuse = true;
  const std::string other = path("refused.pcx");
  const int error = telvane::appendMatrix(other.c_str(), 7, 9, data.data(), countingObtain, countingRelease);
  EXPECT_EQ(error, ENOMEM);
  EXPECT_FALSE(exists(other));
  EXPECT_EQ(readFile(file).size(), 9u * 2u);
}

}  // namespace
