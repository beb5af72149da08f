/*
 * Supplies fixture paths, a tiny footprint text and scope objects that undo a test's side effects.
 * TempDir owns a directory tree, while ScopedEnv and LastLibraryGuard save a value on construction
 * and put it back on destruction. The environment and the last-library file are shared by the
 * whole process or beyond, so guards for the same item must be nested, not interleaved.
 */
#include "library_test_support.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "common/files.h"
#include "footprint/chip_library.h"

namespace libtest {

fs::path sourceDir() { return PINFORGE_SOURCE_DIR; }
fs::path exampleChip() { return sourceDir() / "examples/library/SN65HVD230DR"; }
fs::path fixtureChip() { return sourceDir() / "tests/fixtures/library/SN65HVD230DR"; }

TempDir::TempDir(std::string_view tag) {
  static std::atomic<int> counter{0};
  // The process id separates parallel test programs and the counter separates objects within one.
  // A leftover directory from an earlier process with the same id is cleared before use.
  root_ = fs::temp_directory_path() /
          ("pf-lib-" + std::string(tag) + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(root_);
  fs::create_directories(root_);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path TempDir::dir(const std::string& name) const {
  fs::path p = root_ / name;
  fs::create_directories(p);
  return p;
}

fs::path TempDir::write(const std::string& relative, std::string_view content) const {
  fs::path p = root_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

fs::path TempDir::copy(const fs::path& from, const std::string& relative) const {
  fs::path p = root_ / relative;
  fs::create_directories(p.parent_path());
  fs::copy_file(from, p, fs::copy_options::overwrite_existing);
  return p;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // The old value is copied because setenv may invalidate the pointer from getenv. An empty
  // optional means the variable was unset, which differs from being set to an empty string.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

LastLibraryGuard::LastLibraryGuard() {
  if (auto text = pf::readFile(pf::kLastLibraryFile)) saved_ = *text;
}

LastLibraryGuard::~LastLibraryGuard() {
  std::error_code ec;
  if (saved_)
    (void)pf::writeFileAtomic(pf::kLastLibraryFile, *saved_);
  else
    fs::remove(pf::kLastLibraryFile, ec);
}

std::string tinyKicadFootprint(const std::string& name) {
  return "(footprint \"" + name +
         "\" (layer \"F.Cu\")\n"
         "  (pad \"1\" smd rect (at -1 0) (size 0.6 1.2) (layers \"F.Cu\" \"F.Paste\" \"F.Mask\"))\n"
         "  (pad \"2\" smd rect (at 1 0) (size 0.6 1.2) (layers \"F.Cu\" \"F.Paste\" \"F.Mask\")))\n";
}

}  // namespace libtest
