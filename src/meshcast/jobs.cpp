#include "meshcast/jobs.h"

#include "common/files.h"

namespace pf::meshcast {

JobResult jobOk(std::string contentType, Json facts) {
  JobResult r;
  r.status = 200;
  r.contentType = std::move(contentType);
  r.facts = std::move(facts);
  return r;
}

JobResult jobError(std::string message, int status) {
  if (status == 0) status = startsWith(message, "STEP read failed") ? 422 : 500;
  JobResult r;
  r.status = status;
  r.error = std::move(message);
  return r;
}

}  // namespace pf::meshcast
