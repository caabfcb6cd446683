#pragma once

// Machine-readable lines of the native computer-use layer that a failed
// cua_repl call's error text may carry: why the last observation went stale
// ("native_freshness ...") and which native check of an element failed
// ("native_check ..."). Both parsers are strict about the line's shape, so
// free text that merely mentions the words is never taken for one; nothing
// means the text holds no such line.

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tarvo::cua_client {

// {cause, invalidation_seq, observed_seq, observation_age_ms, event_age_ms,
// input_seq, semantics} from the text's first line.
std::optional<nlohmann::json> native_freshness_json(std::string_view text);

// The eight (or, with `class` third, nine) fields of the first check line;
// values outside the vocabulary become "unrecognized".
std::optional<nlohmann::json> parse_native_check_failure(std::string_view text);

}  // namespace tarvo::cua_client
