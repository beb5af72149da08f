// The worker process: one translation, then exit.
#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>

#include "common/files.h"
#include "meshcast/glb_convert.h"
#include "meshcast/jobs.h"
#include "meshcast/step_meta.h"
#include "meshcast/worker.h"

namespace pf::meshcast {

namespace {

JobResult convertJob(const std::string& in, const std::string& out) {
  auto s = convertStepToGlb(in, out);
  if (!s) return jobError(s.message());
  return jobOk("model/gltf-binary", Json{{"meshes", s->meshes},
                                         {"nodes", s->nodes},
                                         {"triangles", s->triangles},
                                         {"materials", s->materials}});
}

JobResult stepMetaJob(const std::string& in, const std::string& out) {
  auto meta = stepMetadataForFile(in);
  if (!meta) return jobError(meta.message());
  if (auto st = writeFileAtomic(out, compactJson(*meta)); !st) return jobError("write answer: " + st.message(), 500);
  return jobOk("application/json", Json::object());
}

using JobFn = std::function<JobResult(const std::string&, const std::string&)>;

const std::map<std::string, JobFn>& jobTable() {
  static const std::map<std::string, JobFn> table = {
      {"convert", convertJob},
      {"step-meta", stepMetaJob},
      {"bake", bakeJob},
      {"create-chip", createChipJob},
      {"create-footprint", createFootprintJob},
  };
  return table;
}

}  // namespace

int workerMain(const std::string& job, const std::string& inPath, const std::string& outPath) {
  // Ends with the server thread that waits for it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  JobResult result;
  auto it = jobTable().find(job);
  if (it == jobTable().end()) {
    result = jobError("unknown worker job: " + job, 500);
  } else {
    try {
      result = it->second(inPath, outPath);
    } catch (const std::exception& e) {
      result = jobError(std::string("translation failed: ") + e.what(), 500);
    } catch (const Standard_Failure& e) {
      result = jobError(std::string("translation failed: ") + (e.GetMessageString() ? e.GetMessageString() : "OCCT exception"), 500);
    }
  }
  Json report = result.facts.is_object() ? result.facts : Json::object();
  report["ok"] = result.status == 200;
  report["status"] = result.status;
  if (result.status == 200) {
    report["content_type"] = result.contentType;
  } else {
    report["error"] = result.error;
  }
  auto st = writeFileAtomic(outPath + ".info.json", compactJson(report));
  std::fflush(nullptr);
  // Skip OCCT's static teardown and the leak checker's exit pass: the report
  // is on disk, nothing else matters now.
  _exit(st ? 0 : 1);
}

}  // namespace pf::meshcast
