// File helpers. Files the program writes are replaced whole: a unique
// temporary file next to the target, then rename.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace pf {

namespace fs = std::filesystem;

Result<std::string> readFile(const fs::path& path);
// Writes through "<path>.tmp-<pid>-<n>" and renames over `path`.
Status writeFileAtomic(const fs::path& path, std::string_view bytes);
// Creates missing parents; failures are the caller's to ignore or report.
Status makeDirs(const fs::path& dir);

std::string systemErrorText(int err);  // e.g. "No such file or directory (os error 2)"

uint64_t nowMs();  // milliseconds since the Unix epoch, 0 before it

// now + `seconds` on the steady clock, saturating: a time-out too large for
// the clock's range means "never", not an overflow into the past.
std::chrono::steady_clock::time_point steadyDeadline(uint64_t seconds);

std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
std::string trim(std::string_view s);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

}  // namespace pf
