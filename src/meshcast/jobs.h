// The translations a worker process can run. Each reads its input file and
// writes its payload to the output file.
#pragma once
#include <string>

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

JobResult bakeJob(const std::string& inPath, const std::string& outPath);
JobResult createChipJob(const std::string& inPath, const std::string& outPath);
JobResult createFootprintJob(const std::string& inPath, const std::string& outPath);


}  // namespace pf::meshcast
