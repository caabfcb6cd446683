#pragma once

// What the JSON fuzz targets share: how a failed check is told (what failed,
// the input, a detail, then abort so libFuzzer keeps the input), how a value
// is shown, and when a value the tree's readers read is the one nlohmann
// reads.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace tarvo::fuzzing {

[[noreturn]] inline void fail(const char* what, std::string_view text, std::string_view detail) {
  std::fprintf(stderr, "%s\ninput (%zu bytes): %.*s\ndetail: %.*s\n", what, text.size(),
               static_cast<int>(std::min<std::size_t>(text.size(), 400)), text.data(),
               static_cast<int>(std::min<std::size_t>(detail.size(), 2000)), detail.data());
  std::abort();
}

inline std::string shown(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// How "-0" is read. nlohmann reads it as the integer 0; the tree's reader
// reads it as the float -0.0 (kFloat), and a reader that falls back to
// nlohmann for some texts may give either (kFloatOrInteger).
enum class MinusZero { kAsRead, kFloat, kFloatOrInteger };

// Equal values of the same kind, floats bit for bit, members in the same
// order, with "-0" as `minus_zero` says.
inline bool same_json_value(const nlohmann::json& ours, const nlohmann::json& theirs, MinusZero minus_zero) {
  using Kind = nlohmann::json::value_t;
  if (minus_zero != MinusZero::kAsRead && theirs.type() == Kind::number_integer &&
      theirs.get<std::int64_t>() == 0 && (minus_zero == MinusZero::kFloat || ours.is_number_float())) {
    return ours.is_number_float() && ours.get<double>() == 0.0 && std::signbit(ours.get<double>());
  }
  if (ours.type() != theirs.type()) return false;
  switch (ours.type()) {
    case Kind::number_float: {
      const double a = ours.get<double>();
      const double b = theirs.get<double>();
      return std::memcmp(&a, &b, sizeof a) == 0;
    }
    case Kind::array: {
      if (ours.size() != theirs.size()) return false;
      for (std::size_t i = 0; i < ours.size(); ++i) {
        if (!same_json_value(ours[i], theirs[i], minus_zero)) return false;
      }
      return true;
    }
    case Kind::object: {
      if (ours.size() != theirs.size()) return false;
      for (auto a = ours.begin(), b = theirs.begin(); a != ours.end(); ++a, ++b) {
        if (a.key() != b.key() || !same_json_value(a.value(), b.value(), minus_zero)) return false;
      }
      return true;
    }
    default:
      return ours == theirs;
  }
}

}  // namespace tarvo::fuzzing
