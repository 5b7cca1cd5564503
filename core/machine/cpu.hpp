// The core's one question to the processor: which instruction sets it has,
// asked once, as one mask of feature bits. Every kernel table (encoder, run
// reader, colour reduction) lists its paths with the features each needs
// and takes the first whose needs the mask covers, so that a path can be
// forced for all of them at once: `limitCpuFeatures` (tests) or the
// environment variable TELVANE_PATH (bug reports; see
// readCpuPathFromEnvironment).
// Internal to the core.
#ifndef TELVANE_CORE_CPU_HPP
#define TELVANE_CORE_CPU_HPP

#include <cstddef>
#include <cstdint>

namespace telvane {

enum CpuFeature : std::uint32_t {
  kCpuSse2 = 1u << 0,
  kCpuPopcnt = 1u << 1,
  kCpuBmi = 1u << 2,  // BMI1 and BMI2
  kCpuAvx2 = 1u << 3,
  kCpuAvx512bw = 1u << 4,  // with F, VL and DQ
  kCpuAvx512vbmi2 = 1u << 5,  // with VBMI (byte permutes)
};

// The named levels TELVANE_PATH takes, each the features a path of that
// name may use. "portable" is none: the reference loops.
struct CpuLevel {
  const char* name;
  std::uint32_t features;
};
constexpr CpuLevel kCpuLevels[] = {
    {"portable", 0},
    {"sse2", kCpuSse2},
    {"avx2", kCpuSse2 | kCpuPopcnt | kCpuBmi | kCpuAvx2},
    {"avx512", kCpuSse2 | kCpuPopcnt | kCpuBmi | kCpuAvx2 | kCpuAvx512bw | kCpuAvx512vbmi2},
};

// What the kernels built for AVX2 and for AVX-512 need (the encoder's and
// the run reader's alike).
constexpr std::uint32_t kCpuAvx2Kernels = kCpuAvx2 | kCpuBmi | kCpuPopcnt;
constexpr std::uint32_t kCpuAvx512Kernels = kCpuAvx2Kernels | kCpuAvx512bw | kCpuAvx512vbmi2;

// What the processor has, whatever the limit below (0 in a portable-only
// build, and on processors other than x86-64).
std::uint32_t processorFeatures() noexcept;

// The features the kernels may use: what the processor has, within the
// limit set by limitCpuFeatures or TELVANE_PATH.
std::uint32_t cpuFeatures() noexcept;

// True when `needs` is within cpuFeatures().
inline bool cpuHas(std::uint32_t needs) noexcept { return (cpuFeatures() & needs) == needs; }

// The first of a kernel table's paths (the addresses of its rows, each
// with a `needs` mask, in priority order, the portable loop last) whose
// needs cpuFeatures() covers.
template <typename Path, std::size_t Count>
const Path& firstCoveredPath(const Path* const (&paths)[Count]) noexcept {
  const std::uint32_t features = cpuFeatures();
  for (const Path* path : paths) {
    if ((features & path->needs) == path->needs) return *path;
  }
  return *paths[Count - 1];
}

// Limits the kernels to `features` (kCpuAll: no limit). For tests, which
// loop over kCpuLevels; not while another thread runs a kernel.
constexpr std::uint32_t kCpuAll = ~std::uint32_t{0};
void limitCpuFeatures(std::uint32_t features) noexcept;

// Reads TELVANE_PATH once (one of kCpuLevels' names) and limits the
// kernels to that level; any other value is ignored. For the gateways and
// test programs.
void readCpuPathFromEnvironment() noexcept;

}  // namespace telvane

#endif
