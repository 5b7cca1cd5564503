// The run reader: the body's count bytes and values (a run may cross from
// one line into the next) as plain bytes. The portable loop takes one unit
// at a time and is the reference; far from both ends a vector path takes a
// window of 64 input bytes at a time (read_runs_NAME.cpp). The path is chosen from
// one table, made from the list in read_runs_kernels.hpp, by the processor's
// feature mask (cpu.hpp).
#include <cstring>

#include "machine/cpu.hpp"
#include "read/read_parts.hpp"
#include "read/read_runs_kernels.hpp"

namespace telvane {

// The portable loop's row, the table's last: one unit at a time (fillRuns).
constexpr RunReaderPath kRunReaderPathPortable = {"portable", 0, nullptr, nullptr,
                                                  unpackPlanesScalar};

namespace {

// The one table of the run reader's kernels, made from the list in
// read_runs_kernels.hpp, in priority order: the first whose features
// cpuFeatures() covers is taken. The addresses of constexpr rows, so
// constant too.
#define TELVANE_RUN_READER_PATH_ENTRY(NAME) &kRunReaderPath##NAME,
constexpr const RunReaderPath* kPaths[] = {TELVANE_RUN_READER_PATHS(TELVANE_RUN_READER_PATH_ENTRY)};
#undef TELVANE_RUN_READER_PATH_ENTRY
constexpr std::size_t kPathCount = sizeof kPaths / sizeof kPaths[0];
static_assert(kPaths[kPathCount - 1] == &kRunReaderPathPortable, "the portable loop comes last");

}  // namespace

const RunReaderPath* const* runReaderPaths(std::size_t* count) noexcept {
  *count = kPathCount;
  return kPaths;
}

bool runReaderPathAvailable(const RunReaderPath& path) noexcept { return cpuHas(path.needs); }

const RunReaderPath& chosenRunReaderPath() noexcept { return firstCoveredPath(kPaths); }

std::size_t fillRuns(RunStream& s, std::uint8_t* out, std::size_t count, bool overshoot) noexcept {
  std::size_t n = 0;
  if (!s.encoded) {
    n = s.end - s.pos < count ? s.end - s.pos : count;
    std::memcpy(out, s.in + s.pos, n);
    s.pos += n;
    return n;
  }
  // Exactly `count` bytes: the windows stop where the most one can make
  // still fits, and the units one by one make the rest.
  const std::size_t stop = overshoot ? count : count > kRunsOvershoot ? count - kRunsOvershoot : 0;
  while (n < count) {
    if (s.left != 0) {
      const std::size_t take = overshoot || s.left < count - n ? s.left : count - n;
      std::memset(out + n, s.value, take);
      n += take;
      s.left -= take;
      continue;
    }
    if (s.path->windows != nullptr && n < stop) {
      n = s.path->windows(s.in, &s.pos, s.end, out, n, stop);
      if (n >= count) break;
    }
    if (s.pos >= s.end) break;
    const std::uint8_t b = s.in[s.pos++];
    if (isCountByte(b)) {
      if (s.pos >= s.end) {
        s.pos = s.end;  // a count byte without its value
        break;
      }
      s.value = s.in[s.pos++];
      s.left = b & kRunMask;
    } else {
      out[n++] = b;
    }
  }
  return n;
}


std::size_t countRuns(RunStream& s, std::size_t want) noexcept {
  if (!s.encoded) {
    const std::size_t n = s.end - s.pos < want ? s.end - s.pos : want;
    s.pos += n;
    return n;
  }
  std::size_t n = 0;
  while (n < want) {
    if (s.path->count != nullptr) {
      n = s.path->count(s.in, &s.pos, s.end, n, want);
      if (n >= want) break;
    }
    if (s.pos >= s.end) break;
    const std::uint8_t b = s.in[s.pos++];
    if (isCountByte(b)) {
      if (s.pos >= s.end) {
        s.pos = s.end;
        break;
      }
      ++s.pos;
      n += b & kRunMask;
    } else {
      ++n;
    }
  }
  return n;
}

}  // namespace telvane
