// narvo-meshcast's HTTP face: the conversion calls and the footprint-library
// URLs, routed on the raw request target.
//
//   GET  /health                                   {"ok":true,"service":"narvo-meshcast"}
//   POST /convert        STEP bytes            →   GLB in metres + X-Meshes, X-Nodes,
//                                                  X-Duration-Ms, X-Materials-Json
//   POST /step-meta      STEP bytes            →   JSON summary of the B-rep
//   POST /bake           JSON (bake.h)         →   transformed, annotated STEP
//   POST /create-chip    JSON (chip_model.cpp) →   parametric package STEP
//   POST /create-footprint JSON (footprint_model.cpp) → copper pads STEP
//   GET  /footprints/<lib>.pretty/<fp>.kicad_mod   (also /footprints/<lib>/<fp>.kicad_mod)
//   GET  /models/<lib>.3dshapes/<fp>.step
#pragma once
#include <cstddef>
#include <string>

#include "meshcast/library_paths.h"
#include "meshcast/worker.h"

namespace pf::meshcast {

struct ServiceOptions {
  std::string bind = "127.0.0.1";
  int port = 0;             // 0 picks a free port
  bool parentWatch = false;  // end when the parent process ends
  WorkerLimits worker;
  LibraryRoots roots;
};

// Runs until SIGTERM/SIGINT (or the parent's end with parentWatch).
// Returns the process exit code.
int runService(const ServiceOptions& options);

}  // namespace pf::meshcast
