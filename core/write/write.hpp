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
  // Of an indexed image, the rows of its map: every pixel byte must be
  // below it (kErrIndexPastMap), checked by writePcx() and writeDcx()
  // before the file is opened. 0: no check (a map of 256 rows, and the
  // forms without one).
  std::size_t indexLimit = 0;
};

// A page's options, each declared once here (see the kinds in
// format/pcx_format.hpp): the writing gateway reads every one from the
// page's struct by its FIELD, and describePcx() applies them. A new option
// is a line here, what it does in the writer, and its case in the host
// code's parser.
#define TELVANE_PCX_PAGE_OPTIONS(X)                                                 \
  X("Compression", unsigned, encoding, kEncodingRle, optionChoice(kPcxEncodings)) \
  X("Padding", PcxPadding, padding, PcxPadding::kEven, optionChoice(kPcxPaddings))
struct PcxPageOptions {
  TELVANE_OPTIONS(TELVANE_PCX_PAGE_OPTIONS)
};

// Fills `image` for `form`: sizes, bits, planes, palettes, and what
// `options` asks (the encoding of the lines; bytes per line padded as
// `padding` says). `map` is `mapRows` x 3 bytes in column order (R column,
// then G, then B), used by the indexed forms; `pixels` is kept as given.
// Returns kOk, kErrBadMap, kErrBadResolution, kErrImageTooLarge or
// kErrBadImage (not a form, or a description the writer cannot write).
int describePcx(PcxForm form, std::size_t height, std::size_t width,
                const std::uint8_t* pixels, const std::uint8_t* map,
                std::size_t mapRows, unsigned xDpi, unsigned yDpi,
                PcxImage* image, const PcxPageOptions& options = PcxPageOptions{}) noexcept;

// The 128 header bytes of `image` (whose description must be valid).
void encodePcxHeader(const PcxImage& image, std::uint8_t out[kHeaderSize]) noexcept;

// Writes `image` to `fileName` through replace.hpp: by a temporary renamed
// over it once the whole file is written and closed when that keeps
// everything about the file, else in place (see replace.hpp for when).
// Returns kOk, an errno value, kErrIndexPastMap (checked before the file is
// opened, in one pass over the pixels), or kErrBadImage for a description
// describePcx() would not give; a failure before the rename leaves the old
// file as it was. The working memory is one block from `obtain`, or from
// the C library: a band's staging rows and output, up to about 3 MiB; for
// images of 2 MiB of pixels or more, when the pool has threads (pool.hpp),
// that for each of up to three threads (six for 1-bit and 8-bit indexed
// images), which make and write the bands in turn. The bytes written are
// the same either way.
int writePcx(const char* fileName, const PcxImage& image,
             ObtainFn obtain = nullptr, ReleaseFn release = nullptr);

// The pieces of writePcx(), for writers that put several images in one
// stream (DCX). Whether `image` is a description describePcx() would give
// (kOk or kErrBadImage); whether its indices are all within its map (kOk
// or kErrIndexPastMap), for callers that must know before they write.
int checkPcxImage(const PcxImage& image) noexcept;
int checkPcxIndices(const PcxImage& image) noexcept;

// How `count` images (each passing checkPcxImage()) are put through one
// pipeline: the threads, a band's staging and output, and the working
// memory in all, for the poolThreads() of the moment.
struct PcxPutPlan {
  std::size_t threads = 1;
  std::size_t staging = 0;
  std::size_t output = 0;
  std::size_t work = 0;
};
PcxPutPlan planPcxImages(const PcxImage* images, std::size_t count) noexcept;

// The `count` images as whole PCX files one after another from the current
// position of `stream` (unbuffered: see unbufferStream() in sink.hpp),
// through `work` of plan.work bytes: every band made and written, in
// order, by one of plan.threads threads of the pool. `offsets`, when not
// null, gets where each file starts, counted from that position. Returns
// kOk or the write's errno (the file then holds a prefix of the bytes).
// The indices are not checked here (checkPcxIndices).
int putPcxImages(std::FILE* stream, const PcxImage* images, std::size_t count,
                 const PcxPutPlan& plan, std::uint8_t* work, std::uint64_t* offsets) noexcept;

// One image: the working memory putPcxImage() needs, and its whole file
// put as putPcxImages() puts it (or kErrBadImage).
std::size_t pcxImageWorkSize(const PcxImage& image) noexcept;
int putPcxImage(std::FILE* stream, const PcxImage& image, std::uint8_t* work) noexcept;

// Writes the `count` images at `pages` (each described by describePcx()) to
// `fileName` as a DCX file, one PCX page each, replacing it only once the
// whole file is written (see replace.hpp). With `append`, an existing
// `fileName` must be a DCX file: its pages are kept byte for byte, the new
// ones follow (a missing file is made anew). The file must be one that can
// be rewound: the table is written once the pages' offsets are known.
// Returns kOk, an errno value, kErrBadImage, kErrIndexPastMap (any page's,
// before the file is opened), kErrNotDcx, kErrDcxTooManyPages,
// kErrDcxTooLarge, kErrDcxNotSeekable or an error of the old file's table;
// on failure the old file is as it was.
int writeDcx(const char* fileName, const PcxImage* pages, std::size_t count, bool append,
             ObtainFn obtain = nullptr, ReleaseFn release = nullptr);

}  // namespace telvane

#endif
