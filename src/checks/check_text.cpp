/*
 * Formats lengths and lists for the check records: text for the detail sentences, rounded numbers
 * for the JSON values.
 */
#include "checks/check_text.h"

#include <cmath>
#include <cstdio>

namespace pf::checks {

std::string fmt(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  std::string s = buf;
  // Zeros are stripped only behind a decimal point, and the loop ends once the point is gone:
  // "10.000" becomes "10", not "1".
  while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.')) {
    bool dot = s.back() == '.';
    s.pop_back();
    if (dot) break;
  }
  return s == "-0" ? "0" : s;
}

// Adding 0.0 turns a negative zero into a plain one.
double round4(double v) { return std::round(v * 1e4) / 1e4 + 0.0; }

std::string dims(const std::vector<double>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? " × " : "") + fmt(v[i], 2);
  return s + " mm";
}

Json roundAll(const std::vector<double>& v) {
  Json a = Json::array();
  for (double d : v) a.push_back(round4(d));
  return a;
}

std::string idList(const std::vector<std::string>& v, size_t most) {
  std::string s;
  for (size_t i = 0; i < v.size() && i < most; ++i) s += (i ? ", " : "") + v[i];
  if (v.size() > most) s += ", …";
  return s;
}

}  // namespace pf::checks
