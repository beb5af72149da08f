// A repeated STEP should cost one hash and two file-system lookups: a cache
// hit through convertStep on a 1.5 MB STEP is meant to stay under 20 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/files.h"
#include "pipeline/step_cache.h"

namespace {

// STEP-like text of the given size: entity lines, as a KiCad export has.
std::string stepText(size_t size) {
  std::string out = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n";
  for (size_t i = 1; out.size() < size; ++i)
    out += "#" + std::to_string(i) + " = CARTESIAN_POINT('',(" + std::to_string(i % 977) + ".25,-1.27," +
           std::to_string(i % 13) + ".5));\n";
  out.resize(size);
  return out;
}

struct Cache {
  std::string dir;
  Cache() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pf-bench-cache-XXXXXX").string();
    dir = ::mkdtemp(pattern.data()) ? pattern : "/tmp/pf-bench-cache";
    ::setenv("NARVO_STEP_CACHE", dir.c_str(), 1);
    // A miss would fail at once instead of measuring a conversion.
    ::setenv("MESHCAST_SERVICE_API", "http://127.0.0.1:1", 1);
  }
  ~Cache() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_ConvertStepCacheHit(benchmark::State& state) {
  Cache cache;
  const std::string step = stepText(static_cast<size_t>(state.range(0)));
  const std::string key = pf::contentKey(step);
  (void)pf::writeFileAtomic(cache.dir + "/" + key + ".glb", std::string(3 << 20, 'g'));
  (void)pf::writeFileAtomic(cache.dir + "/" + key + ".materials.json",
                            R"([{"baseColor":[0.1,0.1,0.1],"name":"body"},{"baseColor":[0.8,0.8,0.8],"name":"pins"}])");
  for (auto _ : state) {
    auto r = pf::convertStep(step);
    if (!r || !r->cache_hit) {
      state.SkipWithError(r ? "not a cache hit" : r.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * step.size()));
}
BENCHMARK(BM_ConvertStepCacheHit)->Arg(1536 * 1024)->Unit(benchmark::kMillisecond);

// The hash alone, to see how much of a hit it is.
void BM_ContentKey(benchmark::State& state) {
  const std::string step = stepText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(pf::contentKey(step));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * step.size()));
}
BENCHMARK(BM_ContentKey)->Arg(1536 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
