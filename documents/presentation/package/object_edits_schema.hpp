#pragma once

// The JSON schema of the edit_presentation_objects arguments: bounded
// changes to single objects of an existing PPTX package, addressed by the
// slide part, object id and fingerprint that an inspection reported. The
// crop member is the very crop schema authored decks use.

#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvo::documents {

inline constexpr std::string_view kObjectEditsFingerprintDescription =
    "Copy the exact source fingerprint from inspect_presentation; stale snapshots are refused.";
inline constexpr std::string_view kObjectEditPartDescription = "Exact inspected slide XML part.";
inline constexpr std::string_view kObjectEditObjectIdDescription =
    "Exact inspected cNvPr object_id, not element order or text block number.";

// Required "source", "path", "fingerprint" and "edits" (1 to 100 closed
// items, each requiring "part" and "object_id"); "overwrite" optional. A
// new value on every call.
nlohmann::json edit_presentation_objects_schema();

}  // namespace tarvo::documents
