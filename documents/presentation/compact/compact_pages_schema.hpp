#pragma once

// The JSON schema of a deck written as compact pages: a title, an optional
// theme and 1 to 32 pages of heading, body, optional photo and layout name,
// and two or three labelled sections for comparisons and processes. The
// system places these on fixed geometry; what the schema cannot say (a
// cover needs a photo, sections only on comparison and process) is refused
// when the pages are expanded.

#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvo::documents {

inline constexpr std::string_view kCompactBodyDescription = "Takeaway or concise prose";
inline constexpr std::string_view kCompactLayoutDescription =
    "Cover uses an edge-to-edge hero crop. Photo preserves the full image. Comparison/process need sections. Other "
    "layouts require sections to be omitted or null.";
inline constexpr std::string_view kCompactSectionsDescription =
    "Only for layout=comparison or process; otherwise omit or use null. Do not combine sections with a photo.";

// The root schema, required "title" and "pages"; every object schema in it
// is closed. A new value on every call.
nlohmann::json compact_presentation_schema();

}  // namespace tarvo::documents
