// Throughput of the Altium library reader over every fixture library:
// whole-file parse (container, records, JSON) and the container open alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "common/files.h"
#include "pcblib/cfb.h"
#include "pcblib/pcblib.h"

namespace {

const std::filesystem::path kFixtures = std::filesystem::path(PINFORGE_SOURCE_DIR) / "tests/fixtures/altium";

// An input that does not parse ends the run with the reader's own message, and no rates are set.
void parseLibrary(benchmark::State& state, const std::string& bytes) {
  size_t footprints = 0;
  for (auto _ : state) {
    auto doc = pf::parsePcbLib(bytes);
    if (!doc) {
      state.SkipWithError(doc.message().c_str());
      return;
    }
    // The document itself is one footprint and its alternates are the rest: 12 alternates count as
    // 13.
    footprints = 1 + doc->alternates.size();
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  // The counter holds the footprints of one iteration; this flag multiplies it by the iterations
  // and divides by the time, so 13 footprints over 100 iterations in 2 s show as 650 per second.
  state.counters["footprints/s"] =
      benchmark::Counter(static_cast<double>(footprints), benchmark::Counter::kIsIterationInvariantRate);
}

void openContainer(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    auto file = pf::openCfb(bytes);
    if (!file) {
      state.SkipWithError(file.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void registerFixtures() {
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
    const auto ext = entry.path().extension().string();
    if (ext != ".PcbLib" && ext != ".IntLib") continue;
    auto bytes = pf::readFile(entry.path());
    if (!bytes) continue;
    const std::string name = entry.path().filename().string();
    // The registered benchmark keeps its own copy of the bytes, so they outlive this loop's local.
    benchmark::RegisterBenchmark(("readPcbLib/" + name).c_str(), parseLibrary, *bytes)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("openCfb/" + name).c_str(), openContainer, *bytes)->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Registration has to come before the run, which sees just the benchmarks known by then.
  registerFixtures();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
