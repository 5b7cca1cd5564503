// Buffers with an inaccessible page on each side, so that a read or write
// one byte outside them faults at once.
#ifndef TELVANE_TESTS_GUARDED_HPP
#define TELVANE_TESTS_GUARDED_HPP

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

class Guarded {
 public:
  // `size` usable bytes, flush against the page after them (atEnd) or the
  // page before.
  Guarded(std::size_t size, bool atEnd) : size_(size) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t inner = (size + page - 1) / page * page + (size == 0 ? page : 0);
    total_ = inner + 2 * page;
    void* map = ::mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) std::abort();
    base_ = static_cast<std::uint8_t*>(map);
    if (::mprotect(base_ + page, inner, PROT_READ | PROT_WRITE) != 0) std::abort();
    data_ = atEnd ? base_ + page + inner - size : base_ + page;
  }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  ~Guarded() { ::munmap(base_, total_); }

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  std::size_t total_ = 0;
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
};

#endif
