#pragma once

// The JSON schema of the edits form of edit_presentation's "presentation"
// argument: per-element edits and groups of appended elements. The "edits"
// item carries a pool of field schemas, one per patch field of an edit; the
// tool definition replaces that item by one variant per edit kind, copying
// the fields it needs from the pool.

#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvo::documents {

inline constexpr std::string_view kEditTextDescription =
    "Visible text with actual U+000A newlines for intended paragraph breaks; do not double-escape into literal "
    "backslash+n. Preserve literal escapes in requested code examples.";

inline constexpr std::string_view kEditPathDescription =
    "Replacement local image path, authorized exactly like a new image; only valid on image targets.";

// A closed object with an empty "required" and the properties "edits"
// (properties/edits/items/properties is the field pool, keyed by field name)
// and "append_elements" (groups of 1 to 100 elements on one slide, each
// element of the presentation specification's element schema, or null
// when that schema has no element path). A new value on every call.
nlohmann::json edit_presentation_parameters_schema();

}  // namespace tarvo::documents
