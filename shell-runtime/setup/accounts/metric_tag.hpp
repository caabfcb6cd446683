#pragma once

// Tag values of the setup program's metrics: only ASCII letters, digits and
// "-", "." "/", "_", at most 256 bytes, and never the name of the user the
// program runs for.

#include "otel/metrics/names.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell_runtime {

using otel::sanitize_metric_tag;

// `text` with every "/"- or "\"-separated piece equal (ignoring ASCII case)
// to one of `user_names` replaced by "<user>", then sanitised.
std::string account_metric_tag(std::string_view text, const std::vector<std::string>& user_names);

// The names of the user this process runs for: $USERNAME, then $USER when
// it differs, each only when set and not blank.
std::vector<std::string> current_user_names();

}  // namespace tarvo::shell_runtime
