#pragma once

// The JSON schema of a full presentation specification: the deck, its
// slides and their positioned elements, as the model fills it in when it
// lays out slides element by element. It mirrors the deck record that the
// filled-in value is read into; ranges such as font sizes are checked when
// the deck is validated, not here.

#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvo::documents {

inline constexpr std::string_view kSpecTextDescription =
    "Visible text. Encode intended line breaks as JSON newline escapes, not literal backslash-n characters.";

// The deck schema (required "title" and "slides"). Every object schema in it
// is closed. Under properties/slides/items/properties/elements/items lies an
// object whose only member is "anyOf": the text, image, table, chart and
// shape alternatives, in that order. A new value on every call.
nlohmann::json presentation_spec_schema_json();

}  // namespace tarvo::documents
