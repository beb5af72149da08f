/*
 * Runs the detection over a list of chip directories and turns the outcome into console output,
 * optional report files and one Status. Workers take positions from an atomic counter, build a
 * ChipReport with detectChipDir and, under one mutex, store it in the slot of its directory. The
 * same locked section prints the finished reports from the front of the list, so output keeps the
 * input order whichever chip ends first. After the threads are joined, the summary and the report
 * files read the slots without the lock. A failing chip does not stop the batch; it only shows in
 * the final Status.
 */
#include "cli/detect_command.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "cli/detect_report.h"
#include "common/files.h"
#include "common/output.h"
#include "common/threads.h"
#include "footprint/chip_library.h"
#include "footprint/footprint_sources.h"
#include "pipeline/chip_checks.h"
#include "pipeline/model_detection.h"
#include "pipeline/signoff.h"

namespace pf::cli {

namespace {

// The name a directory stands for even when it is not a chip directory.
std::string nameOf(const std::string& dir) {
  // A trailing slash leaves an empty filename: "lib/ABC/" steps up once to "lib/ABC" and gives
  // "ABC". The has_relative_path test ends the loop at the root, whose parent is itself.
  std::filesystem::path p = dir;
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  std::string name = p.filename().string();
  // "/" has no filename at all, so the text as given becomes the name and the report still has
  // one.
  return name.empty() ? dir : name;
}

// Takes the report by value, so what the caller already knows (directory, MPN, family, retries) is
// kept in the failure. The JSON carries the same keys as the one detectChipDir builds on success,
// with nulls and zeros, so a reader handles a single shape. Keep the two lists in step.
ChipReport failedChip(ChipReport r, const std::string& id, const std::string& reason) {
  if (r.family.empty()) r.family = "other";
  r.checks.push_back({id, "fail", nullptr, nullptr, reason});
  r.status = "fail";
  r.summary = reason;
  r.json = Json{{"checks", Json::array({toJson(r.checks.back())})},
                {"detection", nullptr},
                {"dir", r.dir},
                {"family", r.family},
                {"glb_cache_hit", false},
                {"glb_meshes", 0},
                {"glb_nodes", 0},
                {"glb_size_kb", 0},
                {"headless_detect_status", "stopped before detection: " + reason},
                {"mpn", r.mpn},
                {"retries", r.retries},
                {"source", r.mpn + ".step"},
                {"spec", nullptr},
                {"status", "fail"},
                {"step_meta_available", false},
                {"step_size_kb", 0}};
  return r;
}

// The family of the chip's footprint name: the manifest's, else the KiCad
// footprint's own, else the manifest's package.
std::string familyOf(const Json& spec, const FootprintDocument* kicad) {
  // An empty or "?" name passes to the next candidate. With footprint_name "?" and the KiCad
  // module "QFN-32" the result is "QFN". A null `kicad` just drops the middle candidate.
  for (auto name : {stringMember(spec, "footprint_name"),
                    kicad ? std::optional<std::string>(kicad->module_name) : std::nullopt, stringMember(spec, "package")})
    if (name && !name->empty() && *name != "?") return packageFamily(*name);
  return "other";
}

uint64_t glbSizeKb(const std::string& path) {
  // The error_code overload makes an unreadable file count as 0 KB instead of throwing. The
  // division rounds down: 1535 bytes give 1.
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size / 1024;
}

// Builds the head line from whatever members are present. A detection holding just contact_count 8
// gives "8 contacts, up ?, no pin-1 marker".
std::string describe(const Json& detection) {
  if (!detection.is_object()) return "no detection";
  // A missing, negative or fractional count reads as 0.
  auto count = member(detection, "contact_count");
  std::string s = std::to_string(count && count->is_number_unsigned() ? count->get<uint64_t>() : 0) + " contacts";
  if (auto layout = stringMember(detection, "layout")) s += " (" + *layout + ")";
  if (const Json* ep = member(detection, "exposed_pad"); ep && ep->is_object()) s += " + exposed pad";
  s += ", up " + stringMember(detection, "up_axis").value_or("?");
  const Json* marker = member(detection, "pin1_marker");
  if (marker && marker->is_object())
    s += ", pin-1 " + stringMember(*marker, "kind").value_or("?") + " marker " +
         stringMember(*marker, "corner").value_or("?");
  else
    s += ", no pin-1 marker";
  return s;
}

}  // namespace

// Fills the report step by step, so each early return through failedChip carries what is known by
// then: first the directory's own name, then the library's MPN, then a family from the manifest
// alone.
ChipReport detectChipDir(const std::string& dir) {
  ChipReport r;
  r.dir = dir;
  r.mpn = nameOf(dir);
  auto lib = resolveChipLibraryDir(dir);
  if (!lib) return failedChip(r, "step", lib.message());
  r.mpn = lib->mpn;
  // Only a missing manifest is "no manifest"; a broken one fails, or every
  // check against it would be skipped and the chip would pass.
  auto manifest = readChipManifest(*lib);
  // A manifest that failed to read and one that does not exist both leave a null spec here; the
  // manifest check added further down tells them apart.
  Json spec = manifest ? manifest->value_or(Json(nullptr)) : Json(nullptr);
  r.family = familyOf(spec, nullptr);
  auto stepPath = findChipStep(*lib);
  if (!stepPath) return failedChip(r, "step", "no .step file in " + dir);
  // The detection alone: a GLB already in the cache carries it; otherwise the
  // service reads the B-rep for /step-meta and meshes nothing. The page
  // converts when it opens the chip.
  DetectionLookup lookup = lookupDetection(std::nullopt, [&stepPath]() -> Result<std::string> {
    // Handed over as a callback, so the STEP file is read only when the lookup asks for its bytes.
    // It holds stepPath by reference and must not be called after this function returns.
    auto bytes = readChipFile(*stepPath);
    if (!bytes) return fail("read STEP: " + bytes.message());
    return bytes;
  });
  // Copied before the error returns below, so a chip that fails after retrying still reports its
  // retries.
  r.retries = lookup.retries;
  // A missing service gets its own check id, "step_meta"; the other lookup errors are filed under
  // "step".
  if (lookup.service_missing) return failedChip(r, "step_meta", lookup.error);
  if (!lookup.found()) return failedChip(r, "step", lookup.error);
  const Json detection = lookup.detection();

  auto assembly = assembleFootprintSources(*lib, spec, loadChipFootprint(*lib));
  std::vector<checks::FootprintSource> sources = checks::sourcesInCheckOrder(assembly.sources);

  r.checks = chipChecks(spec, detection, sources);
  // Put in front so it is listed first, and before overallStatus runs, or a broken manifest would
  // not fail the chip. The error case is tested first because only a successful result may be
  // dereferenced for the second test.
  r.checks.insert(r.checks.begin(), !manifest    ? checks::Check{"manifest", "fail", nullptr, nullptr, manifest.message()}
                                    : !*manifest ? checks::Check{"manifest", "skip", nullptr, nullptr, "no manifest"}
                                                 : checks::Check{"manifest", "pass", nullptr, nullptr, "info.json read"});
  r.status = checks::overallStatus(r.checks);
  r.summary = describe(detection);
  auto kicad = assembly.sources.find("kicad");
  // Worked out again now that the KiCad footprint is loaded, as its module name ranks above the
  // manifest's package. With no footprint_name, package "SOIC-8" and module "SOP-8", the family
  // changes from "SOIC" to "SOP".
  r.family = familyOf(spec, kicad != assembly.sources.end() ? &kicad->second : nullptr);

  Json rows = Json::array();
  size_t fails = 0;
  for (const checks::Check& c : r.checks) {
    rows.push_back(toJson(c));
    fails += c.status == "fail";
  }
  std::string sourceNames;
  for (const auto& s : sources) sourceNames += (sourceNames.empty() ? "" : ", ") + s.name;
  std::string ran = "B-rep detection via /step-meta, checked against the manifest";
  ran += sources.empty() ? " (no footprint source)" : " and " + std::to_string(sources.size()) +
                                                           " footprint source(s) (" + sourceNames + ")";
  ran += ": " + std::to_string(r.checks.size()) + " checks, " + std::to_string(fails) + " failed";
  // The glb_* fields describe a cached GLB alone and stay 0 when the lookup brought none. The
  // worker in runDetect adds detect_ms afterwards.
  r.json = Json{{"checks", rows},
                {"detection", detection},
                {"dir", dir},
                {"family", r.family},
                {"glb_cache_hit", lookup.glb.has_value()},
                {"glb_meshes", lookup.glb ? lookup.glb->meshes : 0},
                {"glb_nodes", lookup.glb ? lookup.glb->nodes : 0},
                {"glb_size_kb", lookup.glb ? glbSizeKb(lookup.glb_path) : 0},
                {"headless_detect_status", ran},
                {"mpn", r.mpn},
                {"retries", r.retries},
                {"source", r.mpn + ".step"},
                {"spec", spec},
                {"status", r.status},
                {"step_meta_available", true},
                {"step_size_kb", lookup.step_bytes / 1024}};
  return r;
}

namespace {

// With `onlyFailing`, the failing and warning checks alone.
void printChip(const ChipReport& r, bool onlyFailing) {
  // OK lines go to stdout and the others to stderr: keep them in order when both are piped.
  std::fflush(stdout);
  // Only a failing chip's head goes through printError; a chip with warnings is still printed with
  // printOk.
  const std::string head = r.mpn + ": " + r.summary + " — " + r.status;
  if (r.status == "fail") printError(head);
  else printOk(head);
  // Measured over all checks, hidden ones included, so the subtraction below cannot wrap.
  size_t width = 0;
  for (const checks::Check& c : r.checks) width = std::max(width, c.id.size());
  for (const checks::Check& c : r.checks) {
    if (onlyFailing && c.status != "fail" && c.status != "warn") continue;
    // Pads the status to six columns: "pass" gets two spaces. Capping the length at 5 keeps at
    // least one space after a longer status and stops the unsigned subtraction from wrapping.
    std::string line = "  " + c.status + std::string(6 - std::min<size_t>(c.status.size(), 5), ' ') + c.id +
                       std::string(width - c.id.size() + 2, ' ') + c.detail;
    if (c.status == "fail" || c.status == "warn") std::fflush(stdout);
    if (c.status == "fail") printError(line);
    else if (c.status == "warn") printHint(line);
    else printOk(line);
  }
  std::fflush(stdout);
}

void printSummary(const std::vector<ChipReport>& reports, double seconds, unsigned jobs) {
  std::map<std::string, std::map<std::string, int>> byCheck;  // base id → status → chips
  std::vector<std::string> order;
  std::map<std::string, int> chips;
  for (const ChipReport& r : reports) {
    ++chips[r.status];
    for (const checks::Check& c : r.checks) {
      // Checks of different footprint sources share a row: "pins_over_pads:kicad" and
      // "pins_over_pads:fusion" both count under "pins_over_pads", so one chip can add several
      // results to it. An id without a colon is taken whole.
      std::string base = c.id.substr(0, c.id.find(':'));
      // Must come before the increment, which creates the entry. It keeps rows in the order the
      // checks first appear, where the map alone would sort them by name.
      if (!byCheck.count(base)) order.push_back(base);
      ++byCheck[base][c.status];
    }
  }
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  printOk("detect: " + std::to_string(reports.size()) + " chip(s) — " + std::to_string(chips["pass"]) + " pass, " +
          std::to_string(chips["warn"]) + " warn, " + std::to_string(chips["fail"]) + " fail (" + time + ", " +
          std::to_string(jobs) + " at once)");
  // Starts at the length of the heading "check", so the padding in `row` does not wrap when all
  // ids are shorter.
  size_t width = 5;
  for (const auto& id : order) width = std::max(width, id.size());
  auto row = [width](const std::string& id, const std::string& a, const std::string& b, const std::string& c,
                     const std::string& d) {
    // Right-aligns a value in six columns: "12" gets four leading spaces. A value of six or more
    // characters still gets one, so columns never touch.
    auto cell = [](const std::string& s) { return std::string(s.size() < 6 ? 6 - s.size() : 1, ' ') + s; };
    return "  " + id + std::string(width - id.size(), ' ') + cell(a) + cell(b) + cell(c) + cell(d);
  };
  printOk(row("check", "pass", "warn", "fail", "skip"));
  for (const auto& id : order) {
    auto& n = byCheck[id];
    printOk(row(id, std::to_string(n["pass"]), std::to_string(n["warn"]), std::to_string(n["fail"]),
                std::to_string(n["skip"])));
  }
}

}  // namespace

Status runDetect(const CliCommand& c) {
  const std::vector<std::string> dirs = c.texts("DIR");
  const bool json = c.flag("json");
  const bool onlyFailing = c.flag("only-failing");
  const std::string reportPath = c.text("report"), junitPath = c.text("junit");
  // 0 means one job per usable core. The cap below avoids idle threads: 16 jobs for 3 directories
  // become 3, and an empty list still gives 1.
  unsigned jobs = static_cast<unsigned>(c.number("jobs"));
  if (jobs == 0) jobs = usableCores();
  jobs = std::min<unsigned>(jobs, static_cast<unsigned>(std::max<size_t>(dirs.size(), 1)));
  // The progress line uses terminal escapes, so it appears only when stderr is a terminal, and
  // never beside JSON output or for a single chip.
  const bool progress = !json && isatty(STDERR_FILENO) && dirs.size() > 1;
  const uint64_t start = nowMs();

  // Chips run `jobs` at a time; reports print in the order the directories
  // were given, each as soon as it and every one before it are done.
  std::vector<ChipReport> reports(dirs.size());
  // vector<bool> packs its elements into shared words, so even writes to different slots need
  // `mu`.
  std::vector<bool> done(dirs.size(), false);
  std::mutex mu;
  size_t printed = 0, finished = 0;
  std::atomic<size_t> next{0};
  auto flush = [&] {  // with `mu` held
    // Returns to the line start and erases the progress text, so the reports print on a clean
    // line.
    if (progress) std::fputs("\r\033[K", stderr);
    // Stops at the first unfinished chip. With chips 0 and 2 done only 0 prints; when 1 finishes,
    // 1 and 2 print together.
    for (; printed < dirs.size() && done[printed]; ++printed) {
      if (json) {
        std::puts(compactJson(reports[printed].json).c_str());
        std::fflush(stdout);
      } else {
        // With onlyFailing a chip that merely warns is left out entirely, while a failing chip
        // shows its warnings too.
        if (!onlyFailing || reports[printed].status == "fail") printChip(reports[printed], onlyFailing);
      }
    }
    if (progress && finished < dirs.size()) {
      std::fprintf(stderr, "[%zu/%zu] detecting…", finished, dirs.size());
      std::fflush(stderr);
    }
  };
  // The biggest models start first: a batch then ends on small chips, not
  // with one core reading an LQFP-208 while the others wait.
  std::vector<size_t> order(dirs.size());
  // Total bytes of the STEP files directly in each directory. It only steers the start order: a
  // directory that cannot be opened weighs 0, and detectChipDir reports the problem.
  std::vector<uintmax_t> weight(dirs.size(), 0);
  for (size_t i = 0; i < dirs.size(); ++i) {
    order[i] = i;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dirs[i], ec)) {
      const std::string ext = toLower(e.path().extension().string());
      if ((ext != ".step" && ext != ".stp") || !e.is_regular_file(ec)) continue;
      const uintmax_t bytes = e.file_size(ec);
      // On error file_size returns the largest uintmax_t, which must not enter the sum.
      if (!ec) weight[i] += bytes;
    }
  }
  // Sorts positions, not directories, so results still land in input order. Weights 5, 40, 5 give
  // the order 1, 0, 2; equal weights keep their given order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return weight[a] > weight[b]; });
  auto worker = [&] {
    // The atomic increment hands each position to exactly one worker, and a worker ends once the
    // counter has passed the last one.
    for (size_t k; (k = next++) < dirs.size();) {
      const size_t i = order[k];
      const uint64_t began = nowMs();
      const uint64_t chipStart = nowMs();
      ChipReport r = detectChipDir(dirs[i]);
      if (r.json.is_object()) r.json["detect_ms"] = nowMs() - chipStart;
      r.seconds = static_cast<double>(nowMs() - began) / 1000.0;
      // Taken only after the slow detection, so chips really overlap. The report must be stored
      // and marked done before flush, which may print it at once.
      std::lock_guard<std::mutex> lock(mu);
      reports[i] = std::move(r);
      done[i] = true;
      ++finished;
      flush();
    }
  };
  {
    // Shows the progress line at 0 before the first chip finishes.
    std::lock_guard<std::mutex> lock(mu);
    flush();
  }
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread works too: 4 jobs start three threads.
  for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();

  size_t failed = 0, retried = 0;
  for (const ChipReport& r : reports) {
    failed += r.status == "fail";
    retried += !r.retries.empty();
  }
  const double seconds = static_cast<double>(nowMs() - start) / 1000.0;
  if (!json) printSummary(reports, seconds, jobs);
  if (retried > 0) {
    std::string why;
    // Quotes one reason as a sample: the first retry of the first affected chip in input order.
    for (const ChipReport& r : reports)
      if (!r.retries.empty() && why.empty()) why = r.mpn + ": " + r.retries.front();
    printHint(std::to_string(retried) + " chip(s) asked the conversion service again after a failed request (" + why +
              ")");
  }
  ReportMeta meta{utcTimestamp(), seconds, jobs};
  // A failed write is remembered rather than returned, so the other file is still attempted.
  Status written = okStatus();
  if (!reportPath.empty()) {
    std::vector<Json> rows;
    rows.reserve(reports.size());
    for (const ChipReport& r : reports) rows.push_back(reportRow(r));
    if (auto st = writeFileAtomic(reportPath, renderReportHtml(rows, meta)); !st) {
      printError("cannot write the report " + reportPath + ": " + st.message());
      written = fail("report not written");
    } else if (!json) {
      printOk("report: " + reportPath);
    }
  }
  if (!junitPath.empty()) {
    if (auto st = writeFileAtomic(junitPath, renderJunitXml(reports, meta)); !st) {
      printError("cannot write the JUnit file " + junitPath + ": " + st.message());
      written = fail("JUnit file not written");
    } else if (!json) {
      printOk("JUnit: " + junitPath);
    }
  }
  // A file that could not be written outranks failed checks in the returned Status. Warnings alone
  // still return ok.
  if (!written) return written;
  if (failed == 0) return okStatus();
  if (dirs.size() == 1) return fail("a check failed");
  return fail(std::to_string(failed) + " of " + std::to_string(dirs.size()) + " chips failed a check");
}

}  // namespace pf::cli
