// Small chip directories built per test, and the paths of the real fixtures.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace libtest {

namespace fs = std::filesystem;

fs::path sourceDir();
// The checked-in example chip (real STEP, KiCad, Altium and Eagle files).
fs::path exampleChip();
fs::path fixtureChip();

// A fresh directory under the system temp dir, removed with the object.
class TempDir {
 public:
  explicit TempDir(std::string_view tag);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return root_; }
  // Creates <root>/<name> and returns it.
  fs::path dir(const std::string& name) const;
  // Writes `content` to <root>/<relative>, creating parents.
  fs::path write(const std::string& relative, std::string_view content) const;
  // Copies a file into <root>/<relative>.
  fs::path copy(const fs::path& from, const std::string& relative) const;

 private:
  fs::path root_;
};

// Sets (or, with nullptr, unsets) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Puts back the last-library record a session under test overwrites, so a
// test run does not change what `restart` reopens.
class LastLibraryGuard {
 public:
  LastLibraryGuard();
  ~LastLibraryGuard();
  LastLibraryGuard(const LastLibraryGuard&) = delete;
  LastLibraryGuard& operator=(const LastLibraryGuard&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A two-pad KiCad footprint named `name`.
std::string tinyKicadFootprint(const std::string& name);

}  // namespace libtest
