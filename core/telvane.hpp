// The host-free core of telvane: the run-length line encoder of the PCX
// file format and the writer that appends a byte matrix, one encoded line
// per column, to the end of a file.
//
// Nothing here throws or includes a host header. Every failure comes back as
// one error number that the caller turns into text with errorText().
#ifndef TELVANE_CORE_TELVANE_HPP
#define TELVANE_CORE_TELVANE_HPP

#include <cstddef>
#include <cstdint>

namespace telvane {

// A count byte carries the two high bits; its low six bits hold the run.
constexpr std::uint8_t kCountMarker = 0xC0;
// The longest run one count byte can hold.
constexpr std::size_t kMaxRun = 63;
// A lone byte up to this value is written bare; every other one as a pair.
constexpr std::uint8_t kMaxBareValue = 0x3F;
// The format lets every lone byte below the count bytes stand bare; the
// whole-image writer does so, as other writers of the format do.
constexpr std::uint8_t kMaxCompactBareValue = 0xBF;

// Room encodeLine() may need for a line of m bytes.
constexpr std::size_t maxEncodedSize(std::size_t m) noexcept { return 2 * m; }

// Encodes the m bytes of `line` into `out`, which must hold at least
// maxEncodedSize(m) bytes, and returns the number of bytes written.
std::size_t encodeLine(const std::uint8_t* line, std::size_t m,
                       std::uint8_t* out) noexcept;

// The same, with every lone byte up to kMaxCompactBareValue bare: smaller
// lines that every reader of the format decodes alike.
std::size_t encodeLineCompact(const std::uint8_t* line, std::size_t m,
                              std::uint8_t* out) noexcept;

// The encoder's implementations. Every one gives exactly the bytes of the
// portable loop.
using EncodeFn = std::size_t (*)(const std::uint8_t* line, std::size_t m,
                                 std::uint8_t* out) noexcept;
// The n columns of m bytes at `data` as n lines, one after another: the
// bytes of n calls of the line encoder, into 2 x m x n bytes of room.
using EncodeLinesFn = std::size_t (*)(const std::uint8_t* data, std::size_t m, std::size_t n,
                                      std::uint8_t* out) noexcept;
struct EncoderPath {
  const char* name;        // "avx2", "sse2", "portable"
  const char* needs;       // its instruction sets, as its target attribute
                           // lists them; "" for none
  EncodeFn encode;         // as encodeLine()
  EncodeFn encodeCompact;  // as encodeLineCompact()
  EncodeLinesFn encodeLines;         // by encode's rule
  EncodeLinesFn encodeLinesCompact;  // by encodeCompact's rule
};
// Every path built in, fastest first, the portable loop last.
const EncoderPath* encoderPaths(std::size_t* count) noexcept;
bool encoderPathAvailable(const EncoderPath& path) noexcept;
// The path encodeLine() takes: the first the processor can run, chosen once.
const EncoderPath& chosenEncoderPath() noexcept;

// Where appendMatrix() takes its working memory from (one block per call:
// the line buffer and the stream's buffer), and where it gives it back.
// `obtain` returns nullptr when it cannot supply the block.
using ObtainFn = void* (*)(std::size_t bytes);
using ReleaseFn = void (*)(void* block);

// Error numbers of the module's own, beside the system's errno values.
enum : int {
  kOk = 0,
  kErrTooManyRows = -1,  // 2 x M does not fit the size type
};

// Appends the m x n bytes at `data` (column order) to the file `fileName`,
// opened for binary append, one encoded line per column. Returns kOk, an
// errno value from opening, writing or closing the file, or one of the
// module's own numbers. `data` is not read when the matrix is empty. Without
// `obtain`/`release` the block comes from the C library's allocator.
// It throws nothing of its own; should `obtain` end the call by throwing or
// jumping, it does so before the file is opened.
int appendMatrix(const char* fileName, std::size_t m, std::size_t n,
                 const std::uint8_t* data, ObtainFn obtain = nullptr,
                 ReleaseFn release = nullptr);

// The one-line text for an error number returned by appendMatrix().
const char* errorText(int error) noexcept;

}  // namespace telvane

#endif
