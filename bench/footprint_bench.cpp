// Throughput of the text footprint readers, one core: the whole stock KiCad
// library (goal: all of it in under 2 s, parse to JSON) and the four
// Fusion/Eagle fixture libraries. Files are loaded before timing; the
// "from disk" variant adds reading and UTF-8 checking.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "footprint/eagle_library.h"
#include "footprint/kicad_footprint.h"

namespace {

namespace fs = std::filesystem;

// Both roots are fixed here, and the corpus cache below uses them as its keys.
const fs::path kKicadLibrary = "/usr/share/kicad/footprints";
const fs::path kEagleFixtures = fs::path(PINFORGE_SOURCE_DIR) / "tests/fixtures/eagle";

// Entry i of paths and entry i of texts are the same file; bytes is the sum of the text sizes and
// feeds the throughput figures.
struct Corpus {
  std::vector<fs::path> paths;
  std::vector<std::string> texts;
  size_t bytes = 0;
};

// Reads a tree once and keeps it for later benchmarks. The cache is keyed by root alone, so one
// root must be asked for with one extension. The reference points into the vector and holds until
// a call with a new root makes it grow.
const Corpus& loadCorpus(const fs::path& root, const std::string& ext) {
  static std::vector<std::pair<fs::path, Corpus>> cache;
  for (const auto& [r, c] : cache)
    if (r == root) return c;
  Corpus c;
  std::error_code ec;
  // With the error code, a missing root gives an empty walk instead of an exception; the corpus
  // stays empty and the benchmark reports a skip.
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    if (!e.is_regular_file() || e.path().extension() != ext) continue;
    auto text = pf::readFile(e.path());
    // Unreadable files are left out of paths too, so the from-disk run reads just the files that
    // bytes counts.
    if (!text) continue;
    c.bytes += text->size();
    c.paths.push_back(e.path());
    c.texts.push_back(std::move(*text));
  }
  cache.emplace_back(root, std::move(c));
  return cache.back().second;
}

// Call after the timing loop, when the iteration count is final. One iteration is a full pass: 10
// iterations over 50 MB count as 500 MB processed.
void report(benchmark::State& state, const Corpus& c) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.texts.size()));
  state.counters["files"] = static_cast<double>(c.texts.size());
  state.counters["MB"] = static_cast<double>(c.bytes) / 1e6;
}

void BM_KicadLibraryParse(benchmark::State& state) {
  const Corpus& c = loadCorpus(kKicadLibrary, ".kicad_mod");
  if (c.texts.empty()) return state.SkipWithError("kicad-footprints is not installed");
  for (auto _ : state) {
    for (const auto& t : c.texts) {
      auto doc = pf::parseKicadFootprint(t);
      benchmark::DoNotOptimize(doc);
    }
  }
  report(state, c);
}

void BM_KicadLibraryFromDisk(benchmark::State& state) {
  const Corpus& c = loadCorpus(kKicadLibrary, ".kicad_mod");
  if (c.texts.empty()) return state.SkipWithError("kicad-footprints is not installed");
  for (auto _ : state) {
    for (const auto& p : c.paths) {
      auto doc = pf::readKicadFootprint(p);
      benchmark::DoNotOptimize(doc);
    }
  }
  report(state, c);
}

void BM_EagleLibrariesParse(benchmark::State& state) {
  const Corpus& c = loadCorpus(kEagleFixtures, ".lbr");
  if (c.texts.empty()) return state.SkipWithError("no .lbr fixtures");
  for (auto _ : state) {
    for (const auto& t : c.texts) {
      auto doc = pf::parseEagleLibrary(t, std::string("QFN"), 32);
      benchmark::DoNotOptimize(doc);
    }
  }
  report(state, c);
}

}  // namespace

// An iteration is a pass over the whole library, so its time compares directly with the 2 s goal.
BENCHMARK(BM_KicadLibraryParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_KicadLibraryFromDisk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EagleLibrariesParse)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
