// The B-rep detection of a chip's model (the "detection" member of the
// conversion service's step metadata) as one record, read once, so that each
// rule reads fields rather than walking JSON. Lengths are the model's own
// millimetres before any unit rescale; x right, y the back of the board.
// Missing or odd values read as the rules always took them: a missing
// coordinate is 0, a missing count 0, a missing name the rule's default.
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pf::checks {

using Vec3 = std::array<double, 3>;

struct Box3 {
  Vec3 min{0, 0, 0};
  Vec3 max{0, 0, 0};
};

struct DetectedContact {
  int id = 0;
  Box3 box;
  std::optional<Vec3> foot;  // where it meets the board
};

struct Pin1Marker {
  std::optional<std::string> corner;  // "NW", "SE", … as the detection named it
  std::optional<Vec3> centre;         // present when the detection gives one
  std::optional<std::string> kind;
};

struct Detection {
  bool present = false;  // false: the metadata carries no detection object
  size_t contact_count = 0;
  std::vector<DetectedContact> contacts;  // those with a box
  // The body when the detection found one (`body` is an object); its box may
  // still be missing.
  bool has_body = false;
  std::optional<Box3> body_box;
  bool on_balls = false;
  std::optional<Box3> model_box;  // the whole model, for a detection without a body
  std::optional<double> seating_plane_z;
  std::string up_axis = "?";
  std::optional<double> pitch;
  bool has_exposed_pad = false;
  std::optional<Pin1Marker> pin1_marker;
  std::string pin1_source = "none";  // "marker" when the marker numbered the contacts
  std::optional<double> pin1_alternative;  // the other contact beside the marked corner
};

// Reads the "detection" member; anything but an object is no detection.
Detection parseDetection(const Json& detection);

// A JSON number that is finite, else nullopt: how every rule reads a number
// from the manifest or the metadata.
std::optional<double> finiteNumber(const Json* v);
std::optional<double> finiteNumberAt(const Json& object, std::string_view key);

}  // namespace pf::checks
