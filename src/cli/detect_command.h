// `detect DIR...`: the headless report over one chip directory or a whole
// library. Each chip's STEP is converted through the content-hash cache, its
// B-rep detection comes from the conversion service's step metadata, and the
// rules of checks/checks.h compare it with the manifest and every footprint
// source. Chips run `--jobs` at a time against one conversion service.
#pragma once
#include <string>
#include <vector>

#include "checks/checks.h"
#include "cli/parser.h"
#include "common/json.h"
#include "common/result.h"

namespace pf::cli {

struct ChipReport {
  std::string dir;
  std::string mpn;
  std::string status;  // overall: "pass", "warn" or "fail"
  std::vector<checks::Check> checks;
  Json json;           // the --json line
  std::string summary;  // one line for the human table's head
  std::string family;   // package family (detect_report.h)
  double seconds = 0;   // wall time of this chip
  std::vector<std::string> retries;  // why the service was asked again, once per retry
};

// Never fails: every problem (no directory, no or broken STEP, unreadable
// footprint, service error) is a failing check of the chip's report.
ChipReport detectChipDir(const std::string& dir);

Status runDetect(const CliCommand& c);

}  // namespace pf::cli
