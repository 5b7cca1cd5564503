// Replacing a file: the calls every platform shares, and the helpers its
// steps use (the steps themselves are in replace_posix.cpp,
// replace_linux.cpp and replace_windows.cpp).
#include "file/replace.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "format/errors.hpp"
#include "file/replace_platform.hpp"

namespace telvane {
namespace replacing {

namespace {
std::atomic<unsigned> chosenLockWait{0};
}  // namespace

unsigned lockWait() noexcept {
  const unsigned chosen = chosenLockWait.load(std::memory_order_relaxed);
  return chosen != 0 ? chosen : kLockWaitMs;
}

bool copyText(char* out, std::size_t room, const char* text, std::size_t length) noexcept {
  if (length >= room) return false;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return true;
}

std::size_t directoryLength(const char* path) noexcept {
  std::size_t cut = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/'
#if defined(_WIN32)
        || path[i] == '\\' || path[i] == ':'
#endif
    ) {
      cut = i + 1;
    }
  }
  return cut;
}

void temporaryName(char* name) noexcept {
  static std::atomic<unsigned> calls{0};
  std::uint64_t seed = static_cast<std::uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15u;
#if defined(_WIN32)
  seed ^= static_cast<std::uint64_t>(::GetTickCount()) << 20 ^
          static_cast<std::uint64_t>(::_getpid()) << 40;
#else
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  seed ^= static_cast<std::uint64_t>(now.tv_nsec) << 16 ^ static_cast<std::uint64_t>(::getpid()) << 40;
#endif
  seed ^= static_cast<std::uint64_t>(++calls) * 0xBF58476D1CE4E5B9u;
  std::memcpy(name, ".tv", 3);
  for (int i = 0; i < 8; ++i) {
    seed ^= seed >> 29;
    seed *= 0x94D049BB133111EBu;
    seed ^= seed >> 32;
    name[3 + i] = "abcdefghijklmnopqrstuvwxyz0123456789"[seed % 36];
  }
  name[11] = '\0';
}

}  // namespace replacing

void setLockWait(unsigned milliseconds) noexcept {
  replacing::chosenLockWait.store(milliseconds, std::memory_order_relaxed);
}

int beginReplace(const char* fileName, Replacement* r, unsigned options) noexcept {
  *r = Replacement{};
  r->options = options;
  r->cutBack = true;
  r->folder = r->old = r->temp = -1;
  if (!replacing::copyText(r->target, sizeof r->target, fileName, std::strlen(fileName))) {
    return ENAMETOOLONG;
  }
  if (r->target[0] == '\0') return ENOENT;
  const int error = replacing::beginOnPlatform(fileName, r);
  if (error != kOk) replacing::abandonOnPlatform(r);
  return error;
}

int readReplaced(Replacement* r, std::uint64_t at, std::uint8_t* out, std::size_t count) noexcept {
  return replacing::readOnPlatform(r, at, out, count);
}

int closeReplacedStream(Replacement* r) noexcept {
  if (r->stream == nullptr) return kOk;
  errno = 0;
  const int error = std::fclose(r->stream) == 0 ? kOk : currentError();
  r->stream = nullptr;
  return error;
}

int writeReplaced(Replacement* r, std::uint64_t at, const std::uint8_t* bytes, std::size_t count) noexcept {
  return replacing::writeOnPlatform(r, at, bytes, count);
}

int syncReplaced(Replacement* r) noexcept { return replacing::syncOnPlatform(r); }

int finishReplace(Replacement* r, int error) noexcept {
  const int closeError = closeReplacedStream(r);
  if (error == kOk) error = closeError;
  if (error == kOk && !r->inPlace) error = replacing::putOnPlatform(r);
  // Written in place and whole: nothing left to cut back.
  if (error == kOk) r->inPlace = false;
  // A failed put's own error, unless the cut back failed too.
  const int abandoned = replacing::abandonOnPlatform(r);
  return error != kOk && abandoned != kOk ? abandoned : error;
}

}  // namespace telvane
