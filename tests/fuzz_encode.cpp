// libFuzzer target: any line encodes, by both bare-byte rules, within twice
// its length, into the well-formed units of the format, and decodes back to
// itself; every path of the encoder (one per level of kCpuLevels) gives the
// portable loop's bytes, reading the line and writing its room against
// inaccessible pages on both sides; the matrix form gives the lines of every
// column height that divides the input, one after another; every path's bit
// packer gives the portable loop's planes of the input's whole groups of 8
// bytes, 1 to 4 planes; and, for one
// input in 8192 (picked by a hash, so that the fuzzer does not steer towards
// them: each writes 4 MiB three times, slow under the sanitizers), a grey
// image tiled from it, large enough to be written in bands, is the same file
// at 1, 3 and 8 threads.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu_levels.hpp"
#include "encode/encode.hpp"
#include "write/write.hpp"
#include "machine/pool.hpp"
#include "encode/sink.hpp"
#include "guarded.hpp"
#include "strict_decode.hpp"

namespace {

void differs(const char* what, const telvane::EncoderPath& path) {
  std::fprintf(stderr, "%s of path %s differs from the portable loop\n", what, path.name);
  std::abort();
}

// The whole file of `image` at `threads` threads, through a temporary file.
std::vector<std::uint8_t> fileAt(const telvane::PcxImage& image, std::size_t threads) {
  telvane::setPoolThreads(threads);
  std::vector<std::uint8_t> work(telvane::pcxImageWorkSize(image)), file;
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr || telvane::unbufferStream(stream) != telvane::kOk ||
      telvane::putPcxImage(stream, image, work.data()) != telvane::kOk) {
    std::abort();
  }
  file.resize(static_cast<std::size_t>(std::ftell(stream)));
  std::rewind(stream);
  if (std::fread(file.data(), 1, file.size(), stream) != file.size()) std::abort();
  std::fclose(stream);
  telvane::setPoolThreads(0);
  return file;
}

std::uint32_t fnv1a(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

void checkBands(const std::uint8_t* data, std::size_t size) {
  const std::size_t h = 2048 + data[0] % 5, w = 2048;
  std::vector<std::uint8_t> pixels(h * w);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = data[i % size];
  telvane::PcxImage image;
  if (telvane::describePcx(telvane::PcxForm::kGrey, h, w, pixels.data(), nullptr, 0, 72, 72,
                           &image) != telvane::kOk) {
    std::abort();
  }
  const std::vector<std::uint8_t> serial = fileAt(image, 1);
  for (const std::size_t threads : {std::size_t{3}, std::size_t{8}}) {
    if (fileAt(image, threads) != serial) {
      std::fprintf(stderr, "the file at %zu threads differs from the serial one\n", threads);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t bound = telvane::maxEncodedSize(size);
  std::vector<std::uint8_t> reference(bound), back;
  static const std::vector<const telvane::EncoderPath*> paths =
      pathsByLevel<telvane::EncoderPath>(telvane::chosenEncoderPath);
  const telvane::EncoderPath& portable = *paths.back();
  const struct {
    telvane::EncodeFn telvane::EncoderPath::*fn;
    telvane::EncodeLinesFn telvane::EncoderPath::*lines;
    std::uint8_t bareMax;
  } rules[] = {{&telvane::EncoderPath::encode, &telvane::EncoderPath::encodeLines,
                telvane::kMaxBareValue},
               {&telvane::EncoderPath::encodeCompact, &telvane::EncoderPath::encodeLinesCompact,
                telvane::kMaxCompactBareValue}};
  // The line flush against the page after it, then against the page before.
  Guarded inAtEnd(size, true), inAtStart(size, false), out(bound, true);
  std::memcpy(inAtEnd.data(), data, size);
  std::memcpy(inAtStart.data(), data, size);
  // A column height from the first byte: the matrix form on size / m columns.
  const std::size_t m = 1 + data[0] % size;
  const std::size_t n = size / m;
  const std::size_t skip = size - m * n;  // the columns end where the line does
  for (const auto& rule : rules) {
    const std::size_t length = (portable.*rule.fn)(data, size, reference.data());
    if (length == 0 || length > bound) std::abort();
    std::vector<std::uint8_t> columns;
    for (std::size_t c = 0; c < n; ++c) {
      std::vector<std::uint8_t> line(telvane::maxEncodedSize(m));
      line.resize((portable.*rule.fn)(data + skip + c * m, m, line.data()));
      columns.insert(columns.end(), line.begin(), line.end());
    }
    for (const telvane::EncoderPath* path : paths) {
      for (const Guarded* in : {&inAtEnd, &inAtStart}) {
        if ((path->*rule.fn)(in->data(), size, out.data()) != length ||
            std::memcmp(out.data(), reference.data(), length) != 0) {
          differs("a line", *path);
        }
      }
      Guarded matrixOut(telvane::maxEncodedSize(m) * n, true);
      const std::uint8_t* matrix = inAtEnd.data() + skip;
      if ((path->*rule.lines)(matrix, m, n, matrixOut.data()) != columns.size() ||
          std::memcmp(matrixOut.data(), columns.data(), columns.size()) != 0) {
        differs("the matrix form", *path);
      }
    }
    if (!strictDecode(reference.data(), length, back, rule.bareMax)) std::abort();
    if (back.size() != size || std::memcmp(back.data(), data, size) != 0) std::abort();
  }
  const std::size_t pixels = size / 8 * 8;
  if (pixels != 0) {
    const unsigned planes = 1 + data[size - 1] % 4;
    const std::size_t line = pixels / 8;
    std::vector<std::uint8_t> planesRef(planes * line);
    portable.pack(inAtEnd.data(), pixels, planes, planesRef.data(), line);
    Guarded packed(planes * line, true);
    for (const telvane::EncoderPath* path : paths) {
      for (const Guarded* in : {&inAtEnd, &inAtStart}) {
        path->pack(in->data(), pixels, planes, packed.data(), line);
        if (std::memcmp(packed.data(), planesRef.data(), planesRef.size()) != 0) {
          differs("the bit packer", *path);
        }
      }
    }
  }
  if (size >= 2 && (fnv1a(data, size) & 0x1FFF) == 0x40) checkBands(data, size);
  return 0;
}
