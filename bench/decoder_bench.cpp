// The reader's body decoder on whole grey images, in decoded bytes per
// second: files as pcxwrite writes them (every lone byte below the count
// bytes bare) and with the append call's own rule (lone bytes above 0x3F in
// pairs, denser in count bytes).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_data.hpp"
#include "read/read.hpp"
#include "write/write.hpp"
#include "encode/encode.hpp"
#include "encode/append.hpp"
#include "format/errors.hpp"

namespace {

// A whole PCX file of `image` in the 8-bit grey form, its lines by `encode`.
Bytes pcxFile(const BenchImage& image, telvane::EncodeFn encode) {
  const std::size_t width = image.width;
  const std::size_t height = image.bytes.size() / width;
  telvane::PcxImage description;
  telvane::describePcx(telvane::PcxForm::kGrey, height, width, image.bytes.data(), nullptr, 0, 72,
                       72, &description);
  Bytes file(telvane::kHeaderSize);
  telvane::encodePcxHeader(description, file.data());
  const std::size_t bpl = description.bytesPerLine;
  Bytes line(bpl, 0), encoded(telvane::maxEncodedSize(bpl));
  for (std::size_t y = 0; y < height; ++y) {
    std::copy(image.bytes.begin() + static_cast<long>(y * width),
              image.bytes.begin() + static_cast<long>((y + 1) * width), line.begin());
    const std::size_t n = encode(line.data(), bpl, encoded.data());
    file.insert(file.end(), encoded.begin(), encoded.begin() + static_cast<long>(n));
  }
  file.push_back(telvane::kTrailingPaletteMarker);
  file.insert(file.end(), description.trailingPalette,
              description.trailingPalette + telvane::kTrailingPaletteSize);
  return file;
}

void decodeBody(benchmark::State& state, const BenchImage* image, telvane::EncodeFn encode) {
  const Bytes file = pcxFile(*image, encode);
  telvane::PcxInfo info;
  if (telvane::readPcxInfo(file.data(), file.size(), &info) != telvane::kOk) {
    state.SkipWithError("bad file");
    return;
  }
  Bytes pixels(info.width * info.height * info.channels), map(768), work(telvane::pcxWorkSize(info));
  for (auto _ : state) {
    std::size_t rows = 0;
    benchmark::DoNotOptimize(telvane::decodePcx(file.data(), file.size(), info, pixels.data(),
                                                map.data(), work.data(), &rows));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixels.size()));
}

}  // namespace

void registerDecoderBenchmarks(const std::vector<BenchImage>& images) {
  const std::pair<const char*, telvane::EncodeFn> rules[] = {
      {"compact", telvane::encodeLineCompact}, {"own", telvane::encodeLine}};
  std::vector<const BenchImage*> chosen;
  for (const BenchImage& image : images) {
    if (image.name == "photo1" || image.name == "photo2") chosen.push_back(&image);
  }
  if (chosen.empty()) chosen.push_back(&images.front());
  for (const BenchImage* image : chosen) {
    for (const auto& [rule, encode] : rules) {
      benchmark::RegisterBenchmark(("decode/" + image->name + "/" + rule).c_str(), decodeBody, image,
                                   encode);
    }
  }
}
