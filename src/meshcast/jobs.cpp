/*
 * Ties each job name and POST path to the function that runs it, and packs the outcome into a
 * status, a content type and extra facts. The service looks a row up by path and the worker by
 * name, both in one table. Payload bytes go to the output file, so a JobResult only describes
 * them.
 */
#include "meshcast/jobs.h"

#include "common/files.h"
#include "meshcast/glb_convert.h"
#include "meshcast/step_meta.h"

namespace pf::meshcast {

JobResult jobOk(std::string contentType, Json facts) {
  JobResult r;
  r.status = 200;
  r.contentType = std::move(contentType);
  r.facts = std::move(facts);
  return r;
}

JobResult jobError(std::string message, int status) {
  // The message text picks the status here: rewording the "STEP read failed" prefix where it is
  // raised would turn unreadable input from a 422 into a 500.
  if (status == 0) status = startsWith(message, "STEP read failed") ? 422 : 500;
  JobResult r;
  r.status = status;
  r.error = std::move(message);
  return r;
}

namespace {

JobResult convertWith(const std::string& in, const std::string& out, bool parallelMesh) {
  auto s = convertStepToGlb(in, out, parallelMesh);
  if (!s) return jobError(s.message());
  return jobOk("model/gltf-binary", Json{{"meshes", s->meshes},
                                         {"nodes", s->nodes},
                                         {"triangles", s->triangles},
                                         {"materials", s->materials}});
}

constexpr size_t MB = 1024 * 1024;

const JobSpec kJobs[] = {
    // name               path                  cap       STEP in  run
    {"convert", "/convert", 512 * MB, true, convertJob},
    {"convert-alone", "", 512 * MB, true, convertAloneJob},
    {"step-meta", "/step-meta", 512 * MB, true, stepMetaJob},
    {"bake", "/bake", 512 * MB, false, bakeJob},
    {"create-chip", "/create-chip", 1 * MB, false, createChipJob},
    {"create-footprint", "/create-footprint", 1 * MB, false, createFootprintJob},
};

}  // namespace

JobResult convertJob(const std::string& in, const std::string& out) { return convertWith(in, out, false); }

JobResult convertAloneJob(const std::string& in, const std::string& out) { return convertWith(in, out, true); }

JobResult stepMetaJob(const std::string& in, const std::string& out) {
  auto meta = stepMetadataForFile(in);
  if (!meta) return jobError(meta.message());
  if (auto st = writeFileAtomic(out, compactJson(*meta)); !st) return jobError("write answer: " + st.message(), 500);
  return jobOk("application/json", Json::object());
}

std::span<const JobSpec> jobTable() { return kJobs; }

// The result points into the static table, so it stays valid for the whole run; null means no such
// job.
const JobSpec* jobNamed(std::string_view name) {
  for (const JobSpec& j : kJobs)
    if (j.name == name) return &j;
  return nullptr;
}

const JobSpec* jobAtPath(std::string_view path) {
  // The "convert-alone" row has an empty path, so without this test an empty request path would
  // match it.
  if (path.empty()) return nullptr;
  for (const JobSpec& j : kJobs)
    if (j.path == path) return &j;
  return nullptr;
}

// Paths are compared whole, so the caller strips the query first: "/convert?x=1" would get the 64
// KiB cap instead of 512 MB.
size_t requestBodyCap(std::string_view path) {
  const JobSpec* spec = jobAtPath(path);
  // Nothing else takes a body: enough for an error page, no more.
  return spec ? spec->body_cap : 64 * 1024;
}

}  // namespace pf::meshcast
