#pragma once

// What a metric name and a tag may hold, the attributes of one measurement
// (default tags overridden by its own, sorted by key), and free text made
// into a safe tag value.

#include "otel/metrics/metrics_error.hpp"

#include <tl/expected.hpp>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::otel {

using MetricTags = std::vector<std::pair<std::string, std::string>>;
// Sorted by key, byte by byte; keys unique.
using MetricAttributeList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kTagKeyLabel = "tag key";
inline constexpr std::string_view kTagValueLabel = "tag value";

// ASCII letters, digits, ".", "_" and "-"; not empty.
tl::expected<void, MetricsError> validate_metric_name(std::string_view name);
// ASCII letters, digits, "+", "-", ".", "/" and "_"; not empty.
tl::expected<void, MetricsError> validate_tag_component(std::string_view text, std::string_view label);

// The attributes of one measurement into `out` (replacing what it held),
// reusing its storage: the recording path keeps one list per thread.
// `defaults` are trusted (checked once when the client is built); each
// measurement tag is checked, key before value, and a later one replaces an
// earlier one of the same key.
tl::expected<void, MetricsError> build_metric_attributes_into(const std::map<std::string, std::string>& defaults,
                                                              const MetricTags& tags, MetricAttributeList& out);

// Characters outside ASCII letters, digits and "-", ".", "/", "_" become
// "_", "_" is trimmed at both ends, at most 256 bytes are kept; text with no
// letter or digit left is "unspecified". Always a valid tag value.
std::string sanitize_metric_tag(std::string_view text);

}  // namespace tarvo::otel
