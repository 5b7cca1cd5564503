// Floyd–Steinberg for colour with SSE2: a pixel's three channels in the
// lanes of one vector, the same integer steps as the portable loop in the
// same order, so the same indices. Built where the target has SSE2
// (TELVANE_X86_SSE2), chosen when cpuHas(kCpuSse2).
#ifndef TELVANE_CORE_QUANTIZE_DITHER_SSE2_HPP
#define TELVANE_CORE_QUANTIZE_DITHER_SSE2_HPP

#include <cstddef>
#include <cstdint>

#include "colour/quantize_nearest.hpp"

namespace telvane {
namespace colour {

// Diffuses the column band `band` (whose first column is odd in the whole
// image when `oddFirst`) into its H x W `indices`, the error limited to
// `limit` levels, with `rows` (diffusionRows(H) int32, zeroed) to work in.
int diffuseColourSse2(const QuantizeImage& band, bool oddFirst, DiffusedCells& cells,
                      Nearest& nearest, int limit, std::uint8_t* indices, std::int32_t* rows);

}  // namespace colour
}  // namespace telvane

#endif
