// Crash isolation: every OpenCASCADE translation runs in a process of its own, under a
// time limit. Bytes travel through files in a private temporary directory.
//
// Starting a process of this executable (exec, and linking OpenCASCADE's many libraries)
// and reading its first STEP costs about 0.1 s before any work. So one process, the
// zygote (`narvo-meshcast --worker-zygote`), is started with posix_spawn rather than
// fork() of the multi-threaded server, warms up once (a whole small conversion), and
// then forks a process for each job. The zygote stays single-threaded, so a fork of it
// is sound. Each job's process is handed to the service (a double fork, the service
// being a child subreaper), so the service waits for it, times it out and reads how it
// ended exactly as for a child of its own.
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

// Starts the zygote, so the first job does not start cold either.
void prepareWorkerZygote(const WorkerLimits& limits);

// Removes the job directories that services no longer running left behind
// (a service killed outright cannot clean up); answers how many.
size_t sweepStaleJobDirs();

// Zygote side: warms up (unless a job is already waiting; then at its first idle moment),
// then reads jobs from stdin up to end of file (the service went away). A job is a 4-byte
// length and "<job>\0<in>\0<out>\0<log>\0"; for each, it forks a process that sends its
// output to <log>, reads <in>, does the job, writes the payload to <out> and a JSON report
// to <out> + ".info.json", and answers that process's pid (4 bytes; -1 when none started)
// on stdout.
int workerZygoteMain();

}  // namespace pf::meshcast
