// Crash isolation: every OpenCASCADE translation runs in a fresh process of
// this executable (`narvo-meshcast --worker <job> <in> <out>`), started with
// posix_spawn rather than fork() of the multi-threaded server, under a time
// limit. Bytes travel through files in a private temporary directory.
#pragma once
#include <string>
#include <string_view>

#include "common/json.h"

namespace pf::meshcast {

// The answer a route sends for one translation.
struct JobAnswer {
  int status = 500;
  std::string body;         // payload on success, short text on failure
  std::string contentType;  // of `body`
  Json info = Json::object();  // job facts for headers (counts, materials)
};

struct WorkerLimits {
  std::string exePath;     // this executable
  int timeoutSeconds = 120;
};

// Server side: writes `input` to a private temp dir, runs the worker, reads
// its answer, and always removes the directory.
JobAnswer runWorkerJob(const WorkerLimits& limits, std::string_view job, std::string_view input);

// Worker side: reads `inPath`, does the job, writes the payload to `outPath`
// and a JSON report to `outPath` + ".info.json". Returns the exit code.
int workerMain(const std::string& job, const std::string& inPath, const std::string& outPath);

}  // namespace pf::meshcast
