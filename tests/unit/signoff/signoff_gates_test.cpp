/*
 * Checks how sign-off gates follow from a chip's spec, its footprint sources, a measurement status
 * and the user's choices, and how those choices end up in the sign-off record. The first two tests
 * call the gate and record functions directly with hand-built JSON. The last one goes through the
 * router: it posts mirrored choices to a server state, changes the time of the last page poll and
 * reads the gates back from the checks route. Several expectations pick a gate by position, so
 * they depend on the order that the first test pins down.
 */
#include "checks/signoff_gates.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "server/router.h"
#include "server/server_state.h"

namespace pf::checks {
namespace {

const Json kSpec = {{"mpn", "U1"}, {"pin_count", 8}, {"structural_type", "SOIC"}, {"body_dims_mm", {4.9, 3.9, 1.5}}};
// Both pad counts match the pin_count of 8 in kSpec, so a row that blocks on the footprint does so
// for another reason.
const Json kTwoSources = {{"kicad", {{"pad_count", 8}, {"pads", Json::array()}}},
                          {"fusion", {{"pad_count", 8}, {"pads", Json::array()}}}};

std::vector<std::string> ids(const std::vector<Gate>& gates) {
  std::vector<std::string> out;
  for (const auto& g : gates) out.push_back(g.id);
  return out;
}

TEST(SignoffGates, HardGatesBlockWhenNotDoneOrFailedAndSoftOnesNever) {
  struct Case {
    const char* name;
    Json spec;
    Json sources;
    std::optional<std::string> measurement;
    std::vector<std::string> blocking;
  };
  // A status of ● or ◐ lets the measurement gate through, while ✗ or no status blocks it. The
  // footprint gate wants two real sources: an entry marked _stub does not count, even with the
  // right pad count. No choices are passed, yet pin1, heatsink and solderjet are in none of the
  // blocking lists.
  const Case cases[] = {
      {"all passed", kSpec, kTwoSources, "●", {}},
      {"rescaled passes", kSpec, kTwoSources, "◐", {}},
      {"not measured", kSpec, kTwoSources, std::nullopt, {"measurements"}},
      {"one source only", kSpec, Json{{"kicad", kTwoSources["kicad"]}}, "●", {"footprint"}},
      {"a placeholder is no source", kSpec, Json{{"kicad", kTwoSources["kicad"]}, {"altium", {{"_stub", true}, {"pad_count", 8}}}},
       "●", {"footprint"}},
      {"no manifest, no source", nullptr, Json::object(), "✗", {"source", "measurements", "footprint"}},
      {"a guessed pin count still counts as partly declared", Json{{"pin_count", 8}, {"body_dims_mm", "?"}}, kTwoSources, "●", {}},
  };
  for (const auto& c : cases) {
    auto gates = signoffGates(c.spec, c.sources, c.measurement, {});
    EXPECT_EQ(ids(blockingGates(gates)), c.blocking) << c.name;
  }
  auto gates = signoffGates(kSpec, kTwoSources, "●", {});
  // Later lines index into this order: measurements is 1, pin1 is 3 and heatsink is 4.
  EXPECT_EQ(ids(gates), (std::vector<std::string>{"source", "measurements", "footprint", "pin1", "heatsink", "solderjet"}));
  EXPECT_EQ(gates[3].pill, "✗") << "no pin 1 placed and no silkscreen marker";
  SignoffChoices placed;
  placed.pin1_corner = "NW";
  // Choosing a corner lifts pin1 from ✗ to ◐, not to ●.
  EXPECT_EQ(signoffGates(kSpec, kTwoSources, "●", placed)[3].pill, "◐");
}

// One builder for every path, with the scale and the corner the bake reads.
TEST(SignoffGates, TheRecordCarriesTheChoicesTheScaleAndTheTurn) {
  SignoffChoices c = choicesFromJson(Json{{"pin1_corner", "NW"},
                                          {"pin1_shape", "dimple"},
                                          {"decorative_product_names", {"TI"}},
                                          {"solderjet", {{"droplet_mm", 0.3}, {"total", 40}, {"pruned", 2}, {"domes", Json::array()}}},
                                          {"heatsink", {{"ep", {{"pad_number", "33"}}}, {"grid", {{"count", 9}}}}}});
  const Json m = {{"applied_scale", 25.4}, {"applied_label", "×25.4"}, {"max_axis_pct", 0.01}, {"status", "◐"}};
  Json r = signoffRecord(kSpec, m, c, "+Y");
  EXPECT_EQ(r["mpn"], "U1");
  EXPECT_EQ(r["user_placed_pin1"], (Json{{"corner", "NW"}}));
  // The domes list is dropped from the record; the droplet size and the counts are kept.
  EXPECT_EQ(r["solderjet"], (Json{{"droplet_mm", 0.3}, {"total", 40}, {"pruned", 2}}));
  EXPECT_EQ(r["applied_unit_scale"], 25.4);
  EXPECT_EQ(r["pin1_chip"], (Json{{"corner", "NW"}, {"shape", "dimple"}, {"user_placed", true}}));
  EXPECT_EQ(r["decorative_product_names"], (Json{"TI"}));
  EXPECT_EQ(r["heatsink"]["grid"]["count"], 9);
  EXPECT_EQ(r["up_axis"], (Json{{"found", "+Y"}, {"status", "✗"}, {"turned_upright", true}}));
  // Turning +90 degrees about X carries the +Y axis (0,1,0) to +Z (0,0,1), which is why a model
  // found with +Y up needs this rotation.
  EXPECT_EQ(r["applied_rotation"], (Json{{"axis", {1, 0, 0}}, {"angle_deg", 90}}));
  EXPECT_EQ(signoffGates(kSpec, kTwoSources, "●", c)[4].pill, "●") << "9 vias generated";

  // With no measurement, an unknown corner and a model already at +Z, the optional members are
  // left out altogether, while solderjet and user_placed_pin1 stay present as null.
  Json bare = signoffRecord(kSpec, nullptr, choicesFromJson(Json{{"pin1_corner", "middle"}}), "+Z");
  EXPECT_TRUE(bare["solderjet"].is_null());
  EXPECT_TRUE(bare["user_placed_pin1"].is_null()) << "not a corner";
  EXPECT_FALSE(bare.contains("heatsink") || bare.contains("pin1_chip") || bare.contains("applied_unit_scale") ||
               bare.contains("applied_rotation"));
  EXPECT_EQ(bare["up_axis"]["turned_upright"], false);
}

// The measurement gate follows an open page, which measures when its user
// asks; with no page open, a measurement the page made still stands.
TEST(SignoffGates, TheMirroredMeasurementCountsAsThePageLeftIt) {
  auto state = server::makeServerState({}, {.mpn = "U1"}, 1);
  state->chip.spec.set(kSpec);
  state->chip.footprint_sources.set(kTwoSources);
  auto route = [&](const char* method, const char* target, const std::string& body = "") {
    server::Request r;
    r.method = method;
    r.target = target;
    r.body = body;
    // A body that does not parse becomes a null Json.
    return parseJson(server::handleRequest(*state, r).body).value_or(Json());
  };
  auto measurementPill = [&] {
    const Json answer = route("GET", "/api/checks");
    for (const Json& g : answer["gates"])
      if (g["id"] == "measurements") return g["pill"].get<std::string>();
    // Returned when no gate has that id, so the comparison fails with a readable value.
    return std::string("none");
  };
  struct Case {
    const char* name;
    const char* mirrored;
    bool pageOpen;
    const char* pill;
  };
  const Case cases[] = {
      {"an open page that has not measured", R"({"measurements":null})", true, "○"},
      {"an open page that measured", R"({"measurements":{"status":"●","applied_scale":1}})", true, "●"},
      {"a closed page that measured", R"({"measurements":{"status":"◐","applied_scale":0.001}})", false, "◐"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route("POST", "/api/choices", c.mirrored)["ok"], true) << c.name;
    // A poll stamped now stands for an open page, and 0 for one that is not there. The choices are
    // posted first, so the gate is read with both in place.
    state->eval.last_poll_ms = c.pageOpen ? nowMs() : 0;
    EXPECT_EQ(measurementPill(), c.pill) << c.name;
  }
  // No page ever, and no detection to measure: not done, and the checks say why.
  auto bare = server::makeServerState({}, {.mpn = "U1"}, 1);
  server::Request r;
  r.method = "GET";
  r.target = "/api/checks";
  Json checks = parseJson(server::handleRequest(*bare, r).body).value_or(Json());
  // This state was given neither spec nor sources, and nothing was posted to it.
  EXPECT_EQ(checks["gates"][1]["pill"], "○");
  EXPECT_EQ(checks["checks"][1]["id"], "step");
  EXPECT_EQ(checks["status"], "fail");
}

}  // namespace
}  // namespace pf::checks
