// The whole-image writer's working memory for a 4096 x 4096 grey image: the
// one block it takes, besides the image itself.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_data.hpp"
#include "write/write.hpp"

namespace {

// The largest single request so far, not a sum; nothing resets it between iterations.
std::size_t gLargestBlock = 0;
void* measuredObtain(std::size_t bytes) {
  if (bytes > gLargestBlock) gLargestBlock = bytes;
  return std::malloc(bytes);
}
void measuredRelease(void* block) { std::free(block); }

void pcxwriteMemory(benchmark::State& state, const BenchImage* source) {
  constexpr std::size_t kSide = 4096;
  Bytes image(kSide * kSide);
  // Repeats the source until the square is full, cutting the last copy to fit: a 1024 x 1024
  // source goes in exactly 16 times. The source must not be empty, or i would never advance.
  for (std::size_t i = 0; i < image.size(); i += source->bytes.size()) {
    std::memcpy(image.data() + i, source->bytes.data(), std::min(source->bytes.size(), image.size() - i));
  }
  telvane::PcxImage description;
  telvane::describePcx(telvane::PcxForm::kGrey, kSide, kSide, image.data(), nullptr, 0, 72, 72,
                       &description);
  char name[] = "/tmp/telvane-bench-XXXXXX";
  // mkstemp creates the file and fills in the name; the descriptor is closed at once because
  // writePcx takes the name.
  const int fd = ::mkstemp(name);
  if (fd >= 0) ::close(fd);
  for (auto _ : state) {
    if (telvane::writePcx(name, description, measuredObtain, measuredRelease) != telvane::kOk) {
      state.SkipWithError("writePcx failed");
      break;
    }
  }
  std::remove(name);
  state.counters["working_memory"] = static_cast<double>(gLargestBlock);
}

}  // namespace

void registerMemoryBenchmarks(const std::vector<BenchImage>& images) {
  // With the made-up images nothing is called photo1, so imageOr gives photo_like.
  benchmark::RegisterBenchmark("memory/pcxwrite", pcxwriteMemory, &imageOr(images, "photo1"))
      ->Iterations(2);
}
