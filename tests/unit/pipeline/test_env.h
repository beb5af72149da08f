// Scratch helpers of the pipeline tests.
#pragma once
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace pftest {

// Returns sorted names because directory order is unspecified. The error code keeps a directory
// that does not exist from throwing; it gives an empty list.
inline std::vector<std::string> fileNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace pftest
