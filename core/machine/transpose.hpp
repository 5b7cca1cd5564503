// Moving bytes between image rows and the host's column-major layout: the
// writer gathers rows from columns, the reader scatters rows into columns.
// Both go 16 x 16 bytes at a time (SSE2 where the processor is x86-64), so
// that neither side is touched one byte per cache line. Internal to the
// core.
#ifndef TELVANE_CORE_TRANSPOSE_HPP
#define TELVANE_CORE_TRANSPOSE_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "machine/x86.hpp"

namespace telvane {

// `bytes` rounded up to an odd number of cache lines.
constexpr std::size_t oddCacheLines(std::size_t bytes) noexcept {
  const std::size_t s = (bytes + 63) / 64 * 64;
  return s / 64 % 2 == 0 ? s + 64 : s;
}

// The spacing of staged rows of `bytes` bytes, for the writer and the
// reader alike: rows of kPaddedRowBytes or more are put an odd number of
// cache lines apart, so that the 16 rows a tile of the transposition
// touches fall in 16 sets of the first-level cache rather than in one (a
// 4096-byte stride puts them all in one 8-way set).
constexpr std::size_t kPaddedRowBytes = 256;
constexpr std::size_t stagingStride(std::size_t bytes) noexcept {
  return bytes < kPaddedRowBytes ? bytes : oddCacheLines(bytes);
}

// dst[j * dstStride + i] = src[i * srcStride + j] for i, j < 16.
inline void transpose16(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
                        std::size_t dstStride) noexcept {
#if TELVANE_X86_SSE2
  // Four rounds of interleaving row k with row k + 8 transpose 16 x 16.
  __m128i v[16];
  for (std::size_t i = 0; i < 16; ++i) {
    v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * srcStride));
  }
  for (int round = 0; round < 4; ++round) {
    __m128i t[16];
    for (int k = 0; k < 8; ++k) {
      t[2 * k] = _mm_unpacklo_epi8(v[k], v[k + 8]);
      t[2 * k + 1] = _mm_unpackhi_epi8(v[k], v[k + 8]);
    }
    for (int k = 0; k < 16; ++k) v[k] = t[k];
  }
  for (std::size_t j = 0; j < 16; ++j) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j * dstStride), v[j]);
  }
#else
  for (std::size_t i = 0; i < 16; ++i) {
    for (std::size_t j = 0; j < 16; ++j) dst[j * dstStride + i] = src[i * srcStride + j];
  }
#endif
}

// transpose16() of 16 x Width bytes, the 16 stretches of the source copied
// whole to a block first (Width a multiple of 64: whole cache lines when
// the source is aligned).
template <std::size_t Width>
inline void transposeThroughBlock(const std::uint8_t* src, std::size_t srcStride,
                                  std::uint8_t* dst, std::size_t dstStride) noexcept {
  alignas(64) std::uint8_t block[16 * Width];
  for (std::size_t k = 0; k < 16; ++k) std::memcpy(block + Width * k, src + k * srcStride, Width);
  for (std::size_t t = 0; t < Width; t += 16) {
    transpose16(block + t, Width, dst + t * dstStride, dstStride);
  }
}

// Short stretches far apart (a band's rows of each column of a tall image)
// are too short for the processor's own prefetching, which follows a
// stretch only after a few of its lines: the sixteen stretches from `i`
// (of `count`) are asked for while the tiles before them are made. Two
// groups ahead: the gather of a 4096 x 4096 image on one thread in about
// 0.65 of the time; whole 4-bit writes of it on one and two threads in
// 0.84 and 0.82, and of a 1-bit 8192 x 8192 one on one in 0.87. No change
// where six threads already take the memory's whole speed.
constexpr std::size_t kPrefetchAhead = 32;
constexpr std::size_t kMostPrefetchedLength = 1024;
inline void prefetchStretches(const std::uint8_t* src, std::size_t srcStride, std::size_t i,
                              std::size_t count, std::size_t length) noexcept {
#if TELVANE_X86_SSE2
  if (i + 16 > count || length > kMostPrefetchedLength) return;
  for (std::size_t k = i; k < i + 16; ++k) {
    const std::uint8_t* stretch = src + k * srcStride;
    for (std::size_t b = 0; b < length + 63; b += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(stretch + b), _MM_HINT_T0);
    }
  }
#else
  (void)src, (void)srcStride, (void)i, (void)count, (void)length;
#endif
}

// dst[j * dstStride + i] = src[i * srcStride + j] for i < count, j < length:
// `count` stretches of `length` bytes become `length` stretches of `count`.
// The tiles go along the stretches of the side named by `alongSource`
// first: that side should be the column-major image, whose stretches are
// far apart, so that each is read or written while it is in the cache.
inline void transposeBytes(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
                           std::size_t dstStride, std::size_t count, std::size_t length,
                           bool alongSource) noexcept {
  const std::size_t fullCount = count - count % 16;
  const std::size_t fullLength = length - length % 16;
  if (alongSource) {
    // Sixteen stretches at a time, two cache lines of each (or one, near
    // the end) copied to a block first: in a tall image the stretches are
    // a page apart, so that the sixteen lines a tile reads share one 8-way
    // set of the first-level cache, and read in place each line would come
    // in four times, once per tile. From the block, the tiles go to the
    // destination, whose stretches should be apart by an odd number of
    // cache lines (stagingStride()) for the same reason. Measured on 4096 x
    // 4096 images: the gather in 0.6 of the time of tiles read in place.
    for (std::size_t i = 0; i < fullCount; i += 16) {
      const std::uint8_t* from = src + i * srcStride;
      std::uint8_t* to = dst + i;
      prefetchStretches(src, srcStride, i + kPrefetchAhead, fullCount, fullLength);
      std::size_t j = 0;
      for (; j + 128 <= fullLength; j += 128) {
        transposeThroughBlock<128>(from + j, srcStride, to + j * dstStride, dstStride);
      }
      if (j + 64 <= fullLength) {
        transposeThroughBlock<64>(from + j, srcStride, to + j * dstStride, dstStride);
        j += 64;
      }
      for (; j < fullLength; j += 16) {
        transpose16(from + j, srcStride, to + j * dstStride, dstStride);
      }
    }
  } else {
    // Along the destination's stretches (the image's columns, each a page
    // apart in a large image) first, so that each is written a block's rows
    // at a time; four tiles one above the other go through a block in the
    // first-level cache, so that a stretch gets its 64 bytes (a whole cache
    // line, when aligned) in four stores in a row.
    for (std::size_t j = 0; j < fullLength; j += 16) {
      std::size_t i = 0;
      for (; i + 64 <= fullCount; i += 64) {
        alignas(64) std::uint8_t block[16 * 64];
        for (std::size_t q = 0; q < 64; q += 16) {
          transpose16(src + (i + q) * srcStride + j, srcStride, block + q, 64);
        }
        for (std::size_t c = 0; c < 16; ++c) {
          std::memcpy(dst + (j + c) * dstStride + i, block + 64 * c, 64);
        }
      }
      for (; i < fullCount; i += 16) {
        transpose16(src + i * srcStride + j, srcStride, dst + j * dstStride + i, dstStride);
      }
    }
  }
  // The edges that do not fill a tile.
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t from = i < fullCount ? fullLength : 0;
    for (std::size_t j = from; j < length; ++j) dst[j * dstStride + i] = src[i * srcStride + j];
  }
}

}  // namespace telvane

#endif
