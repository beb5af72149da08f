/*
 * Builds file paths from an MPN and a suffix, and reads JSON files with the UTF-8 test ahead of
 * the parser.
 */
#include "pipeline/chip_files.h"

#include <filesystem>

#include "common/files.h"
#include "pipeline/service_base.h"

namespace pf {

std::string chipFileStem(std::string_view mpn) {
  // Either separator counts: AB/12\C3 gives C3, and a trailing separator leaves an empty stem.
  auto slash = mpn.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? mpn : mpn.substr(slash + 1));
}

std::string chipFilePath(const std::string& dir, std::string_view mpn, std::string_view suffix) {
  return (std::filesystem::path(dir) / (chipFileStem(mpn) + std::string(suffix))).string();
}

std::optional<Json> readJsonFile(const std::string& path) {
  auto text = readChipFile(path);
  if (!text || !isValidUtf8(*text)) return std::nullopt;
  return parseJson(*text);
}

}  // namespace pf
