// What the rooms of colour reduction share: working memory from the
// caller's allocator, the small helpers every room uses, and the split of a
// job over the worker pool. Internal to colour reduction (quantize*.cpp).
//
// Which thread runs which task is not fixed: every result depends on the
// task's index alone (palette sums are integers, merged whole; error
// diffusion runs in column bands whose number depends on the image alone),
// so the palette and the indices are the same for every count of threads.
#ifndef TELVANE_CORE_QUANTIZE_PARTS_HPP
#define TELVANE_CORE_QUANTIZE_PARTS_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "format/errors.hpp"
#include "machine/pool.hpp"
#include "colour/quantize.hpp"

namespace telvane {
namespace colour {

// The caller's allocator pair, or the C library's (chooseAllocator).
struct Allocator {
  Allocator(ObtainFn o, ReleaseFn r) noexcept : obtain(o), release(r) {
    chooseAllocator(&obtain, &release);
  }
  ObtainFn obtain;
  ReleaseFn release;
};

// `count` objects of T (trivial types only), not zeroed, that go back when
// the block goes out of scope; empty when the allocator had none.
template <class T>
class Block {
 public:
  Block() = default;
  Block(const Allocator& memory, std::size_t count) { take(memory, count); }
  ~Block() { release(); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // Takes `count` objects in place of what the block held; false if none.
  bool take(const Allocator& memory, std::size_t count) {
    release();
    if (count == 0) count = 1;
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return false;
    memory_ = &memory;
    size_ = count;
    data_ = static_cast<T*>(memory.obtain(count * sizeof(T)));
    return data_ != nullptr;
  }
  void zero() const { std::memset(static_cast<void*>(data_), 0, size_ * sizeof(T)); }
  T* get() const { return data_; }
  T& operator[](std::size_t i) const { return data_[i]; }
  explicit operator bool() const { return data_ != nullptr; }
  void release() {
    if (data_ != nullptr) memory_->release(data_);
    data_ = nullptr;
  }

 private:
  const Allocator* memory_ = nullptr;
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

inline int luma(int r, int g, int b) {
  return (kLumaWeights[0] * r + kLumaWeights[1] * g + kLumaWeights[2] * b + 500) / 1000;
}

inline int clampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline bool hasPixels(const QuantizeImage& image) {
  return image.height != 0 && image.width != 0;
}

// An image's columns [first, first + count): in the host's column-major
// layout, an image of its own.
inline QuantizeImage columnsOf(const QuantizeImage& image, std::size_t first, std::size_t count) {
  QuantizeImage part = image;
  for (int c = 0; c < 3; ++c) part.planes[c] += first * image.height;
  part.width = count;
  return part;
}

// Below this much image (in bytes) every job runs on the calling thread:
// waking and joining threads costs more than they save. Measured with the
// bench's photograph, pcxquantize (rgb, 256) on 8 threads against one:
// as long at 64 x 64 (12 KiB), 0.65 to 0.85 times as long from 128 x 128
// (48 KiB) to 1024 x 1024, so that no size costs more than a larger one.
constexpr std::size_t kMinThreadedBytes = std::size_t{32} << 10;

// kMinThreadedBytes, or what setQuantizeThreadedBytes set.
std::size_t minThreadedBytes() noexcept;

// The threads a job over `image` runs on.
inline std::size_t threadsFor(const QuantizeImage& image) {
  const std::size_t bytes = image.height * image.width * (image.planes[1] != image.planes[0] ? 3 : 1);
  return bytes < minThreadedBytes() ? 1 : poolThreads();
}

// One working set per thread of a job: a task takes a free one for its run
// and gives it back, so no two tasks that run at once share one. At most
// as many tasks run at once as the job has threads, and there are as many
// sets: one is always free.
template <class Set>
class PerThread {
 public:
  PerThread(Set* sets, std::size_t count) : sets_(sets), count_(count) {
    for (std::size_t i = 0; i < kMaxPoolThreads; ++i) busy_[i].store(false, std::memory_order_relaxed);
  }

  template <class F>
  int with(F&& f) {
    for (;;) {
      for (std::size_t i = 0; i < count_; ++i) {
        bool expected = false;
        if (!busy_[i].load(std::memory_order_relaxed) &&
            busy_[i].compare_exchange_strong(expected, true, std::memory_order_acquire)) {
          const int result = f(sets_[i]);
          busy_[i].store(false, std::memory_order_release);
          return result;
        }
      }
    }
  }

 private:
  Set* sets_;
  std::size_t count_;
  std::atomic<bool> busy_[kMaxPoolThreads];
};

}  // namespace colour
}  // namespace telvane

#endif
