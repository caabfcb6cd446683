#pragma once

// The schemas of the two values every presentation tool argument shares: an
// image crop and a colour. Authored decks, element edits and object edits of
// existing packages all embed these, so the model meets one wording and one
// set of bounds wherever it crops a picture or names a colour.

#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvo::documents {

inline constexpr std::string_view kCropSchemaDescription =
    "Explicit fractions removed from source edges. Overrides automatic contain/cover and fills the authored frame. "
    "Opposing sums <1. Choose the visible source aspect to match the frame, or it will stretch. Null uses automatic "
    "fit; zero on all sides means untrimmed explicit viewport.";

inline constexpr std::string_view kColorSchemaPattern = "^[0-9A-Fa-f]{6}$";

inline constexpr std::string_view kColorSchemaDescription =
    "Six-digit RGB hexadecimal only, e.g. 07090B. No # prefix or CSS alpha suffix; RGBA eight-digit strings are "
    "not supported.";

// A closed object of the four required edges "left", "top", "right" and
// "bottom", each a number in [0, 1) with integer bounds. A new value on
// every call.
nlohmann::json crop_schema_json();

// A string of six hexadecimal digits, no "#". Stricter than the colour
// reader of decks, which drops leading "#" characters. A new value on every
// call.
nlohmann::json color_schema_json();

}  // namespace tarvo::documents
