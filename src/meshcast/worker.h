// Crash isolation: every OpenCASCADE translation runs in a fresh process of
// this executable, started with posix_spawn rather than fork() of the
// multi-threaded server, under a time limit. Bytes travel through files in a
// private temporary directory.
//
// Starting a process that links OpenCASCADE and reading its first STEP costs
// about 0.1 s before any work, so one worker is kept on standby
// (`narvo-meshcast --standby-worker`): started and warmed up ahead of time, it
// waits for its single job on stdin. Each job still gets a process of its own;
// taking the standby starts the next one. The warm-up is a whole small
// conversion: worth it on an idle core, a loss when every core already runs a
// job (a batch), so a standby started then skips it (`--cold`). The cores are
// those this process may run on: a replica pinned to one core has one.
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

// Starts the first standby worker, so the first job does not start cold either.
void prepareStandbyWorker(const WorkerLimits& limits);

// Removes the job directories that services no longer running left behind
// (a service killed outright cannot clean up); answers how many.
size_t sweepStaleJobDirs();

// Worker side: warms up, then reads "<job>\0<in>\0<out>\0<log>" from stdin up
// to end of file, sends its output to <log>, reads <in>, does the job, writes
// the payload to <out> and a JSON report to <out> + ".info.json". Ends without
// a job when stdin closes first (the service went away).
int standbyWorkerMain(bool warm = true);

}  // namespace pf::meshcast
