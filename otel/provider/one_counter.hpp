#pragma once

// The whole telemetry of a program that reports one counter and ends: set
// up from the settings, one increment, shutdown, release.

#include "otel/metrics/names.hpp"
#include "otel/settings.hpp"

#include <tl/expected.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace tarvo::otel {

struct OneCounterError {
  enum class Stage { SetUp, Add };
  Stage stage = Stage::SetUp;
  std::string text;
};

// Nothing is sent when the settings select no metrics exporter. `after_set_up`
// runs between the set-up and the increment.
tl::expected<void, OneCounterError> send_one_counter(const OtelSettings& settings, std::string_view name,
                                                     const MetricTags& tags,
                                                     const std::function<void()>& after_set_up = {});

}  // namespace tarvo::otel
