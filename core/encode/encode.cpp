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
// encode_sse2.cpp, encode_avx2.cpp and encode_avx512.cpp give the same bytes
// faster; this file holds their one table.
#include "encode/encode.hpp"

#include "machine/cpu.hpp"
#include "encode/encode_kernels.hpp"

namespace telvane {
namespace {

template <std::uint8_t Bare>
std::size_t encodePortable(const std::uint8_t* line, std::size_t m, std::uint8_t* out) noexcept {
  return encodeScalar<Bare>(line, m, out);
}

// The lines of a matrix one at a time, for the paths without a matrix form.
template <EncodeFn Encode>
std::size_t lineByLine(const std::uint8_t* data, std::size_t m, std::size_t n,
                       std::uint8_t* out) noexcept {
  std::size_t j = 0;
  for (std::size_t c = 0; c < n; ++c) j += Encode(data + c * m, m, out + j);
  return j;
}

// The one table of the encoder's kernels, in priority order: the first
// whose features cpuFeatures() covers is taken.
constexpr EncoderPath kPaths[] = {
#if TELVANE_X86_PATHS
    {"avx512", kCpuAvx512Kernels, encodeAvx512<kMaxBareValue>, encodeAvx512<kMaxCompactBareValue>,
     encodeLinesAvx512<kMaxBareValue>, encodeLinesAvx512<kMaxCompactBareValue>, packPlanesAvx512},
    {"avx2", kCpuAvx2Kernels, encodeAvx2<kMaxBareValue>, encodeAvx2<kMaxCompactBareValue>,
     encodeLinesAvx2<kMaxBareValue>, encodeLinesAvx2<kMaxCompactBareValue>, packPlanesAvx2},
    {"sse2", kCpuSse2, encodeSse2<kMaxBareValue>, encodeSse2<kMaxCompactBareValue>,
     lineByLine<encodeSse2<kMaxBareValue>>, lineByLine<encodeSse2<kMaxCompactBareValue>>,
     packPlanesSse2},
#endif
    {"portable", 0, encodePortable<kMaxBareValue>, encodePortable<kMaxCompactBareValue>,
     lineByLine<encodePortable<kMaxBareValue>>, lineByLine<encodePortable<kMaxCompactBareValue>>,
     packPlanesScalar},
};
constexpr std::size_t kPathCount = sizeof kPaths / sizeof kPaths[0];

}  // namespace

const EncoderPath* encoderPaths(std::size_t* count) noexcept {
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
