// The kernels a test goes through: for every level of kCpuLevels that this
// processor reaches, the path the table chooses under limitCpuFeatures(),
// each once, the portable loop last. The limit is lifted again on return.
#ifndef TELVANE_TESTS_CPU_LEVELS_HPP
#define TELVANE_TESTS_CPU_LEVELS_HPP

#include <algorithm>
#include <vector>

#include "machine/cpu.hpp"

template <typename Path, typename Choose>
std::vector<const Path*> pathsByLevel(Choose choose) {
  std::vector<const Path*> paths;
  for (auto level = std::rbegin(telvane::kCpuLevels); level != std::rend(telvane::kCpuLevels); ++level) {
    telvane::limitCpuFeatures(level->features);
    const Path* path = &choose();
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }
  telvane::limitCpuFeatures(telvane::kCpuAll);
  return paths;
}

#endif
