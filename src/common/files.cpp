/*
 * Reads whole files into strings, replaces files through a temporary and a rename, and supplies
 * small text and clock helpers. Failed system calls come back as a failed Result or Status whose
 * text is built from errno in one place; where a close or a cleanup comes first, the code is saved
 * before it can be overwritten. The plain reader refuses only directories, while the bounded one
 * takes regular files alone and enforces its limit both before and during the read.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pf {

std::string systemErrorText(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Result<std::string> readFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(systemErrorText(errno));
  struct stat st {};
  // A directory can be opened read-only without error, so it is turned away here with the usual
  // EISDIR text.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(systemErrorText(EISDIR));
  }
  // One byte more than the size, so the read that hits the end needs no regrowth; files
  // that report no size (pipes, /proc) or grow while read still arrive whole.
  std::string data(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536, '\0');
  size_t used = 0;
  for (;;) {
    // Growing a full buffer first keeps read() from being asked for zero bytes, whose 0 result
    // would look like the end of the file.
    if (used == data.size()) data.resize(data.size() * 2);
    ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(systemErrorText(err));
    }
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  data.resize(used);
  return data;
}

Result<std::string> readRegularFile(const fs::path& path, uint64_t maxBytes) {
  // Non-blocking, so that opening a FIFO does not wait for a writer forever.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(systemErrorText(errno));
  struct stat st {};
  // The type and size come from the open descriptor, so they describe the very file that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(systemErrorText(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > maxBytes) {
    ::close(fd);
    return fail(std::to_string(size) + " bytes, more than the " + std::to_string(maxBytes) + " allowed");
  }
  // One byte more than allowed tells a file that grew while read from one that did not.
  std::string data(static_cast<size_t>(size) + 1, '\0');
  size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      if (used > maxBytes) break;
      // Growth stops at one byte past the limit. With a limit of 100 and a reported size of 60,
      // the buffer goes from 61 to 101, not 122; if all 101 fill, the loop ends and the file is
      // refused.
      data.resize(static_cast<size_t>(std::min<uint64_t>(data.size() * 2, maxBytes + 1)));
    }
    ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      int err = errno;
      ::close(fd);
      return fail(systemErrorText(err));
    }
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  if (used > maxBytes) return fail("it grew past the " + std::to_string(maxBytes) + " bytes allowed while read");
  data.resize(used);
  return data;
}

Result<std::string> readChipFile(const fs::path& path) { return readRegularFile(path, kMaxChipFileBytes); }

Result<fs::path> writeTempBeside(const fs::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = path;
  // The pid separates processes and the atomic counter separates calls within one, so concurrent
  // writers of the same target get different names. Staying in the target's directory keeps the
  // later rename on one filesystem, which rename requires.
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  if (!out) return fail(systemErrorText(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing brings out errors still hidden by buffering, such as a full disk, before the file is
  // reported as written.
  out.flush();
  if (!out) {
    int err = errno;
    std::error_code ec;
    fs::remove(tmp, ec);
    return fail(systemErrorText(err));
  }
  return tmp;
}

Status writeFileAtomic(const fs::path& path, std::string_view bytes) {
  auto tmp = writeTempBeside(path, bytes);
  if (!tmp) return tmp.error();
  std::error_code ec;
  fs::rename(*tmp, path, ec);
  if (ec) {
    // The code is copied first because remove() overwrites `ec`. The target keeps its old content
    // when the rename fails.
    int err = ec.value();
    fs::remove(*tmp, ec);
    return fail(systemErrorText(err));
  }
  return okStatus();
}

Status makeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(systemErrorText(ec.value()));
  return okStatus();
}

uint64_t nowMs() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string toLower(std::string_view s) {
  std::string o(s);
  // tolower is undefined for negative values, which a plain char above 0x7f may be, hence the cast
  // to unsigned char.
  for (auto& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}
std::string toUpper(std::string_view s) {
  std::string o(s);
  for (auto& c : o) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return o;
}
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}
// substr clamps to the length of `s`, so a text shorter than the prefix simply compares unequal.
// endsWith must test the sizes first, since its subtraction would wrap.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view x) {
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

}  // namespace pf

namespace pf {

std::chrono::steady_clock::time_point steadyDeadline(uint64_t seconds) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  // The room left is cut down to whole seconds, so adding any smaller number of seconds cannot
  // overflow. The check below also ensures that the cast to int64_t keeps the value.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  if (room <= 0 || seconds >= static_cast<uint64_t>(room)) return Clock::time_point::max();
  return now + std::chrono::seconds(static_cast<int64_t>(seconds));
}

}  // namespace pf
