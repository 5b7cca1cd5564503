// Whole PCX images: the 128-byte header, one line per plane of every image
// row (run-length encoded, or as its bytes are), and the trailing 256-colour palette, written through one
// checked stream to a file that is replaced only once it is whole.
//
// The pixels come in the host's own order, column-major: an H x W matrix,
// or H x W x 3 for true colour (and an H x W alpha plane, or H x W x 4).
// The writer gathers image rows into lines itself, a block of rows at a
// time.
#ifndef TELVANE_CORE_WRITE_HPP
#define TELVANE_CORE_WRITE_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "format/errors.hpp"
#include "format/pcx_format.hpp"

namespace telvane {

// A PCX image as the file describes it, and its pixels.
struct PcxImage {
  std::size_t width = 0;
  std::size_t height = 0;
  unsigned bitsPerPixel = 8;  // 1 or 8
  unsigned planes = 1;        // 1 to 4 at 1 bit; 1, 3 or 4 at 8 bits
  std::size_t bytesPerLine = 0;
  unsigned encoding = kEncodingRle;  // or kEncodingNone: each line as its bytes are
  unsigned paletteInfo = kPaletteInfoColour;
  std::uint8_t headerPalette[kHeaderPaletteSize] = {};
  bool hasTrailingPalette = false;
  std::uint8_t trailingPalette[kTrailingPaletteSize] = {};
  unsigned xDpi = 72;
  unsigned yDpi = 72;
  // Column-major bytes: H x W at 1 plane and at 1 bit (plane p takes bit p of
  // each byte), H x W x planes at 8 bits and 3 or 4 planes (plane p is
  // channel p).
  const std::uint8_t* pixels = nullptr;
  // At 8 x 4, the alpha plane (H x W) where it is not in `pixels`, which then
  // holds the three colour planes only.
  const std::uint8_t* alpha = nullptr;
};

// Fills `image` for `form`: sizes, bits, planes, bytes per line padded as
// `padding` says and palettes, run-length encoded (set `encoding`
// afterwards for lines as they are). `map` is `mapRows` x 3 bytes in column order (R column, then G,
// then B), used by the indexed forms; `pixels` is kept as given. Returns
// kOk, kErrBadMap, kErrBadResolution, kErrImageTooLarge or kErrBadImage
// (not a form, or a description the writer cannot write).
int describePcx(PcxForm form, std::size_t height, std::size_t width,
                const std::uint8_t* pixels, const std::uint8_t* map,
                std::size_t mapRows, unsigned xDpi, unsigned yDpi,
                PcxImage* image, PcxPadding padding = PcxPadding::kEven) noexcept;

// The 128 header bytes of `image` (whose description must be valid).
void encodePcxHeader(const PcxImage& image, std::uint8_t out[kHeaderSize]) noexcept;

// Writes `image` to `fileName` through replace.hpp: by a temporary renamed
// over it once the whole file is written and closed when that keeps
// everything about the file, else in place (see replace.hpp for when).
// Returns kOk, an errno value, or kErrBadImage for a description
// describePcx() would not give; a failure before the rename leaves the old
// file as it was. The working memory is one block from `obtain`, or from
// the C library: a few MiB; for images of 4 MiB of pixels or more, when the
// pool has threads (pool.hpp), about 10 MiB, as such images
// are gathered and encoded in bands over the pool and written in order by
// a writer thread. The bytes written are the same either way.
int writePcx(const char* fileName, const PcxImage& image,
             ObtainFn obtain = nullptr, ReleaseFn release = nullptr);

// The pieces of writePcx(), for writers that put several images in one
// stream (DCX): whether `image` is a description describePcx() would give
// (kOk or kErrBadImage); the working memory putPcxImage() needs for it; and
// the whole PCX file of `image` put at the current position of `stream`
// (unbuffered: see unbufferStream() in sink.hpp; kOk, the write's errno, or
// kErrBadImage), through `work`, of pcxImageWorkSize() bytes as they were
// for the same poolThreads().
int checkPcxImage(const PcxImage& image) noexcept;
std::size_t pcxImageWorkSize(const PcxImage& image) noexcept;
int putPcxImage(std::FILE* stream, const PcxImage& image, std::uint8_t* work) noexcept;

// Writes the `count` images at `pages` (each described by describePcx()) to
// `fileName` as a DCX file, one PCX page each, replacing it only once the
// whole file is written (see replace.hpp). With `append`, an existing
// `fileName` must be a DCX file: its pages are kept byte for byte, the new
// ones follow (a missing file is made anew). The file must be one that can
// be rewound: the table is written once the pages' offsets are known.
// Returns kOk, an errno value, kErrBadImage, kErrNotDcx, kErrDcxTooManyPages,
// kErrDcxTooLarge, kErrDcxNotSeekable or an error of the old file's table;
// on failure the old file is as it was.
int writeDcx(const char* fileName, const PcxImage* pages, std::size_t count, bool append,
             ObtainFn obtain = nullptr, ReleaseFn release = nullptr);

}  // namespace telvane

#endif
