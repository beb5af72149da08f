// Contact discovery on plain boxes, fed from the B-rep: a connected piece is a
// set of same-coloured faces that share edges. The page and `detect` both take
// their contacts from here. All lengths are millimetres in a Z-up frame with
// +y the back of the board.
#pragma once
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pf::meshcast {

using Vec3 = std::array<double, 3>;

struct Box3 {
  Vec3 min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
           std::numeric_limits<double>::infinity()};
  Vec3 max{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
           -std::numeric_limits<double>::infinity()};

  bool empty() const { return !(min[0] <= max[0]); }
  void add(const Box3& b);
  Vec3 centre() const;
  double footArea() const { return (max[0] - min[0]) * (max[1] - min[1]); }
};

// One connected piece: its faces (indices into the model's face list) and their box.
struct Piece {
  std::vector<int> faces;
  Box3 box;
  Vec3 centroid{};  // centre of the box
  bool spherical = false;    // holds a spherical face (a BGA ball)
  bool cylindrical = false;  // holds a cylindrical face
};

struct Contact {
  int id = 0;
  std::string side;  // "front", "right", "back", "left" or "bottom"
  std::vector<int> faces;
  Box3 box;
  Vec3 centroid{};  // mean of its pieces' centroids
  Box3 foot;        // its faces at its lowest level: where it meets the board
  bool spherical = false;
  bool cylindrical = false;
};

struct ContactInput {
  std::vector<Box3> faces;            // every face of the model
  std::vector<Piece> pinPieces;       // pieces of the first pin-coloured group
  // Pieces of each further pin-coloured group, tried in order while the ones
  // before yield fewer than two contacts (a MELF's grey end caps before its
  // tin terminals).
  std::vector<std::vector<Piece>> laterPinPieces;
  std::vector<Piece> contactPieces;   // pieces of the first contact-coloured group
  size_t contactFaceCount = 0;        // faces in that contact group
  bool hasPins = false, hasContacts = false, hasBody = false;
  std::optional<Box3> body;           // box of the first body-coloured group
  std::optional<Vec3> marker;         // the pin-1 marker's centre
};

struct ContactResult {
  std::vector<Contact> contacts;  // numbered 1…n
  std::string host;               // "pin", "contact", "body" or "" (none found)
  std::string layout;             // "perimeter", "grid", "thru-hole" or ""
  std::optional<Piece> exposedPad;
  std::string pin1Source = "none";  // "marker" or "none"
};

inline constexpr double kSeatingReachMm = 0.8;
inline constexpr double kExposedPadAreaRatio = 2.0;
inline constexpr double kInsideMarginMm = 0.1;
inline constexpr double kLegBelowBodyMm = 1.0;

// The middle value, the upper one of an even count; `v` must not be empty.
double median(std::vector<double> v);

ContactResult discoverContacts(const ContactInput& in);

// The pitch as a datasheet gives it, from the contacts' feet: for rows
// (perimeter, legs) the positions along each row direction, all rows of that
// direction together (a SOT-23's pins 1, 3, 2 stand 0.95 mm apart although
// pins 1 and 2 share a side), the median step of the finer direction; for a
// grid the median nearest-neighbour distance.
std::optional<double> contactPitch(const ContactResult& r);

}  // namespace pf::meshcast
