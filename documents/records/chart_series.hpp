#pragma once

// The data series of a native chart on a presentation slide. The element
// reader hands over the collected `series` member of a chart element; the
// chart validation judges the values afterwards (a name that is not blank,
// one finite value per category, the pie rules, colours, 1 to 20 series).

#include "common/json/json_errors.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarvo::documents {

struct ChartSeries {
  std::string name{};
  std::vector<double> values{};       // one per category label, in label order
  std::optional<std::string> color{};  // six hexadecimal digits, checked by the chart validation

  bool operator==(const ChartSeries&) const = default;
};

// An array of series, each an object by name or an array of two or three
// values (name, values, colour).
tl::expected<std::vector<ChartSeries>, common::JsonError> deserialize_chart_series(const nlohmann::json& value);

}  // namespace tarvo::documents
