// The run-length line encoder.
//
// A line is cut, greedily from the left, into runs of equal bytes of at most
// kMaxRun bytes. A run of one byte whose value is at most kMaxBareValue is
// written as the byte itself; every other run as a count byte
// (kCountMarker | length) followed by the value. No run passes the end of the
// line, so each line decodes on its own. Each input byte yields at most two
// output bytes, so an output of maxEncodedSize(m) bytes always suffices and
// no loop checks for room.
//
// The portable loop is the reference. On x86-64 the vector kernels of
// encode_NAME.cpp give the same bytes faster; this file holds their one
// table, made from the list in encode_kernels.hpp.
#include "encode/encode.hpp"

#include "machine/cpu.hpp"
#include "encode/encode_kernels.hpp"

namespace telvane {
namespace {

template <std::uint8_t Bare>
std::size_t encodePortable(const std::uint8_t* line, std::size_t m, std::uint8_t* out) noexcept {
  return encodeScalar<Bare>(line, m, out);
}

}  // namespace

// The portable loop's row, the table's last.
constexpr EncoderPath kEncoderPathPortable = {
    "portable", 0, encodePortable<kMaxBareValue>, encodePortable<kMaxCompactBareValue>,
    lineByLine<encodePortable<kMaxBareValue>>, lineByLine<encodePortable<kMaxCompactBareValue>>,
    packPlanesScalar};

namespace {

// The one table of the encoder's kernels, made from the list in
// encode_kernels.hpp: the addresses of constexpr rows, so constant too.
#define TELVANE_ENCODER_PATH_ENTRY(NAME) &kEncoderPath##NAME,
constexpr const EncoderPath* kPaths[] = {TELVANE_ENCODER_PATHS(TELVANE_ENCODER_PATH_ENTRY)};
#undef TELVANE_ENCODER_PATH_ENTRY
constexpr std::size_t kPathCount = sizeof kPaths / sizeof kPaths[0];
static_assert(kPaths[kPathCount - 1] == &kEncoderPathPortable, "the portable loop comes last");

}  // namespace

const EncoderPath* const* encoderPaths(std::size_t* count) noexcept {
  *count = kPathCount;
  return kPaths;
}

bool encoderPathAvailable(const EncoderPath& path) noexcept { return cpuHas(path.needs); }

const EncoderPath& chosenEncoderPath() noexcept { return firstCoveredPath(kPaths); }

std::size_t encodeLine(const std::uint8_t* line, std::size_t m,
                       std::uint8_t* out) noexcept {
  return chosenEncoderPath().encode(line, m, out);
}

std::size_t encodeLineCompact(const std::uint8_t* line, std::size_t m,
                              std::uint8_t* out) noexcept {
  return chosenEncoderPath().encodeCompact(line, m, out);
}

}  // namespace telvane
