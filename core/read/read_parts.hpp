// The reader's units as they call one another: the run reader
// (read_runs.cpp), the colour map (read_palette.cpp) and the block
// layout, used by the body decoder (read_body.cpp). Internal to the core; the
// public interface is read.hpp.
#ifndef TELVANE_CORE_READ_PARTS_HPP
#define TELVANE_CORE_READ_PARTS_HPP

#include <cstddef>
#include <cstdint>

#include "read/read.hpp"

namespace telvane {

// The body as a stream of bytes: runs (a count byte and a value) and literal
// bytes, or plain bytes when the file is not encoded.
struct RunStream {
  const std::uint8_t* in;
  std::size_t pos;
  std::size_t end;
  bool encoded;
  const RunReaderPath* path;
  std::uint8_t value = 0;  // the run still open across calls
  std::size_t left = 0;
};

// Fills up to `count` bytes of `out`; fewer only when the body ends. With
// `overshoot`, the run-length bytes may go on past `count` (the return says
// how far; runs are then never left open), and `out` has room for
// kRunsOvershoot bytes more.
std::size_t fillRuns(RunStream& s, std::uint8_t* out, std::size_t count,
                     bool overshoot = false) noexcept;

// The bytes the body from s.pos makes, counted up to at least `want` (or
// to the body's end), with s.pos moved past the units counted.
std::size_t countRuns(RunStream& s, std::size_t want) noexcept;

// The `info.colours` entries (2 to 16) of the header palette `palette`,
// read as their writer meant them (see read_palette.cpp), into `map`.
void headerColourMap(const PcxInfo& info, const std::uint8_t* palette, std::uint8_t* map) noexcept;

// Whether the trailing palette's marker and 768 bytes follow the body of the
// 8 x 1 page `info` where it ends, at `bodyEnd`.
bool paletteAtBodyEnd(const std::uint8_t* file, std::size_t size, const PcxInfo& info,
                      std::size_t bodyEnd) noexcept;

// The colour map of `info` into `map` (`info.colours` rows of R G B), once
// the body has been read up to `bodyEnd`; kOk or kErrTruncatedPalette.
int readColourMap(const std::uint8_t* file, std::size_t size, const PcxInfo& info,
                  std::size_t bodyEnd, std::uint8_t* map) noexcept;

}  // namespace telvane

#endif
