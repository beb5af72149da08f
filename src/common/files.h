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

// The bytes of a regular file (or a link to one) no larger than `maxBytes`.
// Anything else is refused before a byte is read: "not a regular file" for a
// directory, device, FIFO or socket, "<n> bytes, more than the <max> allowed"
// for one too large.
Result<std::string> readRegularFile(const fs::path& path, uint64_t maxBytes);
// The largest file a chip directory may hand us: as large as an upload.
inline constexpr uint64_t kMaxChipFileBytes = 512ull << 20;
// readRegularFile with that bound, for every file of a chip directory.
Result<std::string> readChipFile(const fs::path& path);
// Writes through "<path>.tmp-<pid>-<n>" and renames over `path`.
Status writeFileAtomic(const fs::path& path, std::string_view bytes);
// Writes "<path>.tmp-<pid>-<n>" whole and answers its name, for a caller that
// renames several files only once all of them are written.
Result<fs::path> writeTempBeside(const fs::path& path, std::string_view bytes);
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
