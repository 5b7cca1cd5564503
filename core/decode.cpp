// The PCX reader: a header checked before anything is sized from it, and a
// body decoded as one stream of runs, a block of rows at a time, into the
// host's column-major layout.
#include "decode.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "stream.hpp"
#include "transpose.hpp"

#if TELVANE_TRANSPOSE_SSE2
#include <emmintrin.h>
#endif

namespace telvane {
namespace {

constexpr std::size_t kHeader = 128;
constexpr std::size_t kPaletteTail = 769;  // 0x0C and 256 R G B entries
constexpr std::uint8_t kPaletteMarker = 0x0C;
// Working memory: a block of decoded rows, and as much again unpacked.
constexpr std::size_t kBlockBytes = std::size_t{2} << 20;

unsigned le16(const std::uint8_t* p) noexcept {
  return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
}

// The standard 16-colour palette, for files whose header palette is empty.
constexpr std::uint8_t kDefaultPalette[48] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA,
    0xAA, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0xAA, 0x55, 0x00, 0xAA, 0xAA, 0xAA,
    0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0x55, 0x55, 0xFF, 0xFF,
    0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF,
};

// The body as a stream of bytes: runs (a count byte 0xC0 | n and a value)
// and literal bytes, or plain bytes when the file is not encoded.
struct Stream {
  const std::uint8_t* in;
  std::size_t pos;
  std::size_t end;
  bool encoded;
  std::uint8_t value;  // the run still open across calls
  std::size_t left;
};

// Fills up to `count` bytes of `out`; fewer only when the body ends.
std::size_t fill(Stream& s, std::uint8_t* out, std::size_t count) noexcept {
  std::size_t n = 0;
  if (!s.encoded) {
    n = s.end - s.pos < count ? s.end - s.pos : count;
    std::memcpy(out, s.in + s.pos, n);
    s.pos += n;
    return n;
  }
  while (n < count) {
    if (s.left != 0) {
      const std::size_t take = s.left < count - n ? s.left : count - n;
      std::memset(out + n, s.value, take);
      n += take;
      s.left -= take;
      continue;
    }
#if TELVANE_TRANSPOSE_SSE2
    // Far from both ends: a window of 64 input bytes at a time, with every
    // unit that starts in it taken from one mask of the bytes that can be
    // count bytes (a run's value, which may look like one, is skipped with
    // its count byte), so the loop waits on the next load once a window,
    // not once a unit. Literal bytes (below 0xC0) go out 16 at a time and a
    // run as 16 or 64 bytes of its value; the next unit overwrites what lies
    // past their end. 80 input bytes remain (a literal load from anywhere in
    // the window, and the value of a run whose count byte is the window's
    // last), and there is room for the most a window can make: 32 runs of
    // 63, literal bytes, and the stores' overshoot.
    constexpr std::size_t kWindow = 64;
    constexpr std::size_t kWindowRoom = 32 * 63 + kWindow + 64;
    while (count - n >= kWindowRoom && s.end - s.pos >= kWindow + 16) {
      const std::uint8_t* w = s.in + s.pos;
      std::uint64_t counts = 0;
      for (std::size_t q = 0; q < kWindow; q += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + q));
        // Signed, the bytes 0xC0..0xFF are -64..-1.
        const auto high = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-65))) &
            _mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_setzero_si128())));
        counts |= std::uint64_t{high} << q;
      }
      std::size_t i = 0;
      while (true) {
        // Count bytes at or after i; `i` may be 65 after a run whose count
        // byte was the window's last.
        const std::uint64_t ahead = i >= kWindow ? 0 : counts >> i << i;
        const std::size_t k = ahead == 0 ? kWindow : static_cast<std::size_t>(__builtin_ctzll(ahead));
        for (std::size_t c = i; c < k; c += 16) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + (c - i)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + c)));
        }
        if (k > i) n += k - i;
        if (ahead == 0) {
          i = i > kWindow ? i : kWindow;
          break;
        }
        const __m128i value = _mm_set1_epi8(static_cast<char>(w[k + 1]));
        const std::size_t run = w[k] & 0x3Fu;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), value);
        if (run > 16) {
          for (std::size_t j = 16; j < 64; j += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + j), value);
          }
        }
        n += run;
        i = k + 2;
      }
      s.pos += i;
    }
#endif
    if (s.pos >= s.end) break;
    const std::uint8_t b = s.in[s.pos++];
    if (b >= 0xC0) {
      if (s.pos >= s.end) {
        s.pos = s.end;  // a count byte without its value
        break;
      }
      s.value = s.in[s.pos++];
      s.left = b & 0x3Fu;
    } else {
      out[n++] = b;
    }
  }
  return n;
}

// One row of planes (`bpl` bytes each) as one index byte per pixel.
void unpackRow(const PcxInfo& info, const std::uint8_t* row, std::uint8_t* out) noexcept {
  const std::size_t bpl = info.bytesPerLine;
  const std::size_t w = info.width;
  if (info.bitsPerPixel == 1) {
    for (std::size_t x = 0; x < w; ++x) {
      unsigned index = 0;
      for (unsigned p = 0; p < info.planes; ++p) {
        index |= ((row[p * bpl + x / 8] >> (7 - x % 8)) & 1u) << p;
      }
      out[x] = static_cast<std::uint8_t>(index);
    }
  } else if (info.bitsPerPixel == 2) {
    for (std::size_t x = 0; x < w; ++x) {
      out[x] = static_cast<std::uint8_t>((row[x / 4] >> (6 - 2 * (x % 4))) & 3u);
    }
  } else {  // 4 bits
    for (std::size_t x = 0; x < w; ++x) {
      out[x] = static_cast<std::uint8_t>((row[x / 2] >> (x % 2 ? 0 : 4)) & 15u);
    }
  }
}

std::size_t rowBytes(const PcxInfo& info) noexcept { return info.planes * info.bytesPerLine; }

std::size_t blockRows(const PcxInfo& info) noexcept {
  const std::size_t per = rowBytes(info) > info.width ? rowBytes(info) : info.width;
  std::size_t rows = kBlockBytes / per;
  if (rows > 1024) rows = 1024;
  if (rows == 0) rows = 1;
  return rows < info.height ? rows : info.height;
}

bool allZero(const std::uint8_t* p, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

}  // namespace

int readPcxInfo(const std::uint8_t* file, std::size_t size, PcxInfo* info) noexcept {
  *info = PcxInfo{};
  if (size < kHeader || file[0] != 10) return kErrNotPcx;
  info->version = file[1];
  info->encoding = file[2];
  if (info->encoding > 1) return kErrBadEncoding;
  info->bitsPerPixel = file[3];
  info->planes = file[65];
  const unsigned bpp = info->bitsPerPixel, planes = info->planes;
  const bool known = (bpp == 1 && planes >= 1 && planes <= 4) ||
                     ((bpp == 2 || bpp == 4) && planes == 1) ||
                     (bpp == 8 && (planes == 1 || planes == 3));
  if (!known) return kErrBadForm;
  const unsigned xmin = le16(file + 4), ymin = le16(file + 6);
  const unsigned xmax = le16(file + 8), ymax = le16(file + 10);
  if (xmax < xmin || ymax < ymin) return kErrBadWindow;
  info->width = std::size_t{xmax} - xmin + 1;
  info->height = std::size_t{ymax} - ymin + 1;
  info->xDpi = le16(file + 12);
  info->yDpi = le16(file + 14);
  info->bytesPerLine = le16(file + 66);
  info->paletteInfo = le16(file + 68);
  // At least what the width needs; a little padding is common, much more is
  // not a real file.
  const std::size_t need = (info->width * bpp + 7) / 8;
  if (info->bytesPerLine < need || info->bytesPerLine > 2 * need + 16) return kErrBadBytesPerLine;

  // What the body must decode to, against what the file can hold: a count
  // byte and a value give at most 63 bytes. All in 64 bits: 65536 rows of 4
  // planes of 65535 bytes do not fit 32.
  const std::uint64_t body = size - kHeader;
  const std::uint64_t decoded = std::uint64_t{info->height} * planes * info->bytesPerLine;
  const std::uint64_t holds = info->encoding == 1 ? body * 63 / 2 + 63 : body;
  if (decoded > holds) return kErrTooLargeForFile;
  info->channels = bpp == 8 && planes == 3 ? 3 : 1;
  // And what the decoded image takes, which must fit the size type: on a
  // 32-bit host, 2 GiB at most.
  const std::uint64_t output = std::uint64_t{info->height} * info->width * info->channels;
  const std::uint64_t most = sizeof(std::size_t) < 8 ? std::uint64_t{1} << 31 : std::uint64_t{1} << 34;
  if (output > most) return kErrTooLargeForFile;

  if (bpp * planes <= 4) {
    info->colours = std::size_t{1} << (bpp * planes);
  } else if (bpp == 8 && planes == 1 && size >= kHeader + kPaletteTail &&
             file[size - kPaletteTail] == kPaletteMarker) {
    info->colours = 256;
  }
  return kOk;
}

std::size_t pcxWorkSize(const PcxInfo& info) noexcept {
  const std::size_t rows = blockRows(info);
  // The unpacked rows are bytesPerLine * 8 / bits wide: room for every
  // pixel the lines hold.
  const std::size_t unpacked = info.bitsPerPixel == 8 ? 0 : info.bytesPerLine * 8 / info.bitsPerPixel;
  return rows * (rowBytes(info) + unpacked) + 16;
}

int decodePcx(const std::uint8_t* file, std::size_t size, const PcxInfo& info,
              std::uint8_t* pixels, std::uint8_t* map, std::uint8_t* work,
              std::size_t* rowsDecoded) noexcept {
  *rowsDecoded = 0;
  Stream s{file, kHeader, size, info.encoding == 1, 0, 0};
  const std::size_t h = info.height, w = info.width;
  const std::size_t perRow = rowBytes(info);
  const std::size_t rowsPerBlock = blockRows(info);
  std::uint8_t* staging = work;
  std::uint8_t* unpacked = staging + rowsPerBlock * perRow;
  const std::size_t unpackedStride = info.bitsPerPixel == 8 ? 0 : info.bytesPerLine * 8 / info.bitsPerPixel;

  for (std::size_t y0 = 0; y0 < h; y0 += rowsPerBlock) {
    const std::size_t rows = h - y0 < rowsPerBlock ? h - y0 : rowsPerBlock;
    const std::size_t got = fill(s, staging, rows * perRow);
    const std::size_t whole = got / perRow;
    if (info.bitsPerPixel == 8) {
      for (std::size_t c = 0; c < info.channels; ++c) {
        transposeBytes(staging + c * info.bytesPerLine, perRow, pixels + c * h * w + y0, h,
                       whole, w, false);
      }
    } else {
      for (std::size_t r = 0; r < whole; ++r) {
        unpackRow(info, staging + r * perRow, unpacked + r * unpackedStride);
      }
      transposeBytes(unpacked, unpackedStride, pixels + y0, h, whole, w, false);
    }
    *rowsDecoded = y0 + whole;
    if (got < rows * perRow) return kErrTruncatedBody;
  }

  // The colour map.
  if (info.colours != 0 && info.colours <= 16) {
    const std::size_t bytes = 3 * info.colours;
    const std::uint8_t* palette = file + 16;
    if (allZero(palette, bytes)) {
      // An empty header palette: black and white for 1 bit, else the
      // standard 16 colours.
      static constexpr std::uint8_t kBlackWhite[6] = {0, 0, 0, 255, 255, 255};
      palette = info.colours == 2 ? kBlackWhite : kDefaultPalette;
    }
    std::memcpy(map, palette, bytes);
  } else if (info.colours == 256) {
    if (s.pos <= size - kPaletteTail) {
      std::memcpy(map, file + size - kPaletteTail + 1, 768);
    } else {
      // The marker was a byte of the body: no palette, grey levels.
      for (std::size_t i = 0; i < 256; ++i) std::memset(map + 3 * i, static_cast<int>(i), 3);
    }
  } else if (info.bitsPerPixel == 8 && info.planes == 1 && s.pos < size &&
             file[s.pos] == kPaletteMarker && size - s.pos - 1 < 768) {
    return kErrTruncatedPalette;
  }
  return kOk;
}

int readWholeFile(const char* fileName, std::size_t limit, ObtainFn obtain, ReleaseFn release,
                  std::uint8_t** data, std::size_t* size) noexcept {
  *data = nullptr;
  *size = 0;
  errno = 0;
  std::FILE* f = std::fopen(fileName, "rb");
  if (f == nullptr) return currentError();
  int error = kOk;
  long length = -1;
  struct stat st;
  errno = 0;
  if (::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = EISDIR;  // which some systems open for reading
  } else if (std::fseek(f, 0, SEEK_END) != 0 || (length = std::ftell(f)) < 0 ||
             std::fseek(f, 0, SEEK_SET) != 0) {
    error = currentError();
  } else if (static_cast<unsigned long>(length) > limit) {
    error = kErrFileTooLarge;
  } else {
    const auto bytes = static_cast<std::size_t>(length);
    *data = static_cast<std::uint8_t*>(obtain(bytes + 1));
    if (*data == nullptr) {
      error = ENOMEM;
    } else {
      errno = 0;
      if (std::fread(*data, 1, bytes, f) != bytes) {
        error = std::ferror(f) ? currentError() : kErrNotPcx;  // shrank under us
      }
      *size = bytes;
    }
  }
  std::fclose(f);
  if (error != kOk && *data != nullptr) {
    release(*data);
    *data = nullptr;
    *size = 0;
  }
  return error;
}

}  // namespace telvane
