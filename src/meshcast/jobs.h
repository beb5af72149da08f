// The translations a worker process can run. Each reads its input file and
// writes its payload to the output file.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"

namespace pf::meshcast {

struct JobResult {
  int status = 500;         // 200 on success; the HTTP status to answer otherwise
  std::string error;        // short text for a failure
  std::string contentType;  // of the payload on success
  Json facts = Json::object();  // extra facts for the route (counts, materials)
};

JobResult jobOk(std::string contentType, Json facts);
// Status 0 picks 422 for unreadable STEP input and 500 for anything else.
JobResult jobError(std::string message, int status = 0);

JobResult convertJob(const std::string& inPath, const std::string& outPath);
// The same conversion meshing on every core: for one that runs while no other job does.
JobResult convertAloneJob(const std::string& inPath, const std::string& outPath);
JobResult stepMetaJob(const std::string& inPath, const std::string& outPath);
JobResult bakeJob(const std::string& inPath, const std::string& outPath);
JobResult createChipJob(const std::string& inPath, const std::string& outPath);
JobResult createFootprintJob(const std::string& inPath, const std::string& outPath);

// One job's facts: the worker runs it by name, the service posts to it by path.
struct JobSpec {
  std::string_view name;
  std::string_view path;  // the POST route; empty for a variant the service picks itself
  size_t body_cap;        // decoded request bytes; more is answered 413 unread
  bool step_input;        // the body is a STEP file: an empty one is a STEP read failure (422)
  JobResult (*run)(const std::string& inPath, const std::string& outPath);
};

std::span<const JobSpec> jobTable();
const JobSpec* jobNamed(std::string_view name);
const JobSpec* jobAtPath(std::string_view path);

// The most body bytes a POST to `path` may carry (decoded); more is answered 413.
size_t requestBodyCap(std::string_view path);

}  // namespace pf::meshcast
