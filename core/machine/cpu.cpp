// The processor's features (cpu.hpp).
#include "machine/cpu.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "machine/x86.hpp"

namespace telvane {
namespace {

std::uint32_t askProcessor() noexcept {
  std::uint32_t features = 0;
#if TELVANE_X86_PATHS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) features |= kCpuSse2;
  if (__builtin_cpu_supports("popcnt")) features |= kCpuPopcnt;
  if (__builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) features |= kCpuBmi;
  if (__builtin_cpu_supports("avx2")) features |= kCpuAvx2;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq")) {
    features |= kCpuAvx512bw;
  }
  if ((features & kCpuAvx512bw) && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512vbmi2")) {
    features |= kCpuAvx512vbmi2;
  }
#elif TELVANE_X86_SSE2
  features |= kCpuSse2;
#endif
  return features;
}

std::atomic<std::uint32_t> limit{kCpuAll};

}  // namespace

std::uint32_t processorFeatures() noexcept {
  static const std::uint32_t features = askProcessor();
  return features;
}

std::uint32_t cpuFeatures() noexcept {
  return processorFeatures() & limit.load(std::memory_order_relaxed);
}

void limitCpuFeatures(std::uint32_t features) noexcept {
  limit.store(features, std::memory_order_relaxed);
}

void readCpuPathFromEnvironment() noexcept {
  static const bool once = [] {
    const char* text = std::getenv("TELVANE_PATH");
    if (text == nullptr) return true;
    for (const CpuLevel& level : kCpuLevels) {
      if (std::strcmp(text, level.name) == 0) limitCpuFeatures(level.features);
    }
    return true;
  }();
  (void)once;
}

}  // namespace telvane
