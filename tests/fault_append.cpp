// A DCX append in a process whose file calls fail on demand, for the tests
// of what a failed append leaves. The calls that put bytes into a file or
// end it (write, pwrite, fwrite, fflush, fsync, fdatasync, close, fclose,
// ftruncate) are defined here, over the C library's own, so the writer
// linked into this program meets them; only calls on a descriptor of a
// file under FOLDER count.
//
// Usage: telvane_fault_append FILE FOLDER N ERRNO SHORT
// Appends two pages to FILE. The Nth counted call (from 1; 0: none) fails
// with ERRNO: a close or fclose closes first and then reports it, as NFS
// reports a deferred write error; with SHORT 1 a write puts half its bytes
// and returns that, and the next write of any kind fails (fwrite reports
// both at once, as the C library does); with SHORT 2 every ftruncate fails
// too (the cut back after a failure). Prints the
// append's result and the number of calls counted.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "write/write.hpp"

namespace {

std::string folder;
long failAt = 0;
int failWith = EIO;
bool shortFirst = false;
bool cutBackFails = false;
long counted = 0;
bool failNextWrite = false;
bool inside = false;  // a counted call that calls another (fclose's close)

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool watched(int fd) {
  if (folder.empty() || fd < 0 || inside) return false;
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::strncmp(target, folder.c_str(), folder.size()) == 0;
}

enum class Fate { kGo, kFail, kShort };

// Counts a call on `fd` and says what becomes of it.
Fate fate(int fd, bool isWrite) {
  if (!watched(fd)) return Fate::kGo;
  ++counted;
  if (isWrite && failNextWrite) {
    failNextWrite = false;
    return Fate::kFail;
  }
  if (counted != failAt) return Fate::kGo;
  if (isWrite && shortFirst) {
    failNextWrite = true;
    return Fate::kShort;
  }
  return Fate::kFail;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* bytes, size_t count) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
  const Fate f = fate(fd, true);
  if (f == Fate::kFail) return errno = failWith, -1;
  return next(fd, bytes, f == Fate::kShort && count > 1 ? count / 2 : count);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t at) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const Fate f = fate(fd, true);
  if (f == Fate::kFail) return errno = failWith, -1;
  return next(fd, bytes, f == Fate::kShort && count > 1 ? count / 2 : count, at);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t at) { return pwrite(fd, bytes, count, at); }

size_t fwrite(const void* bytes, size_t size, size_t count, FILE* stream) {
  static const auto next = real<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
  const Fate f = fate(fileno(stream), true);
  if (f == Fate::kFail) return errno = failWith, 0;
  inside = true;
  const size_t put = next(bytes, size, f == Fate::kShort && count > 1 ? count / 2 : count, stream);
  inside = false;
  if (f == Fate::kShort) {
    // The rest fails, as the C library reports a write that stopped.
    failNextWrite = false;
    errno = failWith;
  }
  return put;
}

int fflush(FILE* stream) {
  static const auto next = real<int (*)(FILE*)>("fflush");
  if (stream != nullptr && fate(fileno(stream), true) != Fate::kGo) return errno = failWith, EOF;
  inside = true;
  const int done = next(stream);
  inside = false;
  return done;
}

int fsync(int fd) {
  static const auto next = real<int (*)(int)>("fsync");
  if (fate(fd, false) != Fate::kGo) return errno = failWith, -1;
  return next(fd);
}

int fdatasync(int fd) {
  static const auto next = real<int (*)(int)>("fdatasync");
  if (fate(fd, false) != Fate::kGo) return errno = failWith, -1;
  return next(fd);
}

int close(int fd) {
  static const auto next = real<int (*)(int)>("close");
  const Fate f = fate(fd, false);
  const int done = next(fd);
  if (f != Fate::kGo) return errno = failWith, -1;
  return done;
}

int fclose(FILE* stream) {
  static const auto next = real<int (*)(FILE*)>("fclose");
  const Fate f = fate(fileno(stream), false);
  inside = true;
  const int done = next(stream);
  inside = false;
  if (f != Fate::kGo) return errno = failWith, EOF;
  return done;
}

int ftruncate(int fd, off_t size) noexcept {
  static const auto next = real<int (*)(int, off_t)>("ftruncate");
  if (fate(fd, false) != Fate::kGo || (cutBackFails && watched(fd))) return errno = failWith, -1;
  return next(fd, size);
}

}  // extern "C"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: telvane_fault_append FILE FOLDER N ERRNO SHORT\n");
    return 2;
  }
  // Two pages: noise that takes several of the writer's blocks, and one
  // pixel.
  std::vector<std::uint8_t> noise(300 * 200), one(1, 77);
  std::uint32_t seed = 5;
  for (auto& v : noise) v = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  telvane::PcxImage pages[2];
  if (telvane::describePcx(telvane::PcxForm::kGrey, 300, 200, noise.data(), nullptr, 0, 72, 72,
                           &pages[0]) != telvane::kOk ||
      telvane::describePcx(telvane::PcxForm::kGrey, 1, 1, one.data(), nullptr, 0, 72, 72,
                           &pages[1]) != telvane::kOk) {
    return 2;
  }
  folder = argv[2];
  failAt = std::atol(argv[3]);
  failWith = std::atoi(argv[4]);
  shortFirst = std::atoi(argv[5]) == 1;
  cutBackFails = std::atoi(argv[5]) == 2;
  const int error = telvane::writeDcx(argv[1], pages, 2, true);
  const long calls = counted;
  folder.clear();
  std::printf("%d %ld\n", error, calls);
  return 0;
}
