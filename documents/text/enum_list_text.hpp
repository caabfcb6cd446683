#pragma once

// How the argument check words the allowed values of an "enum" for the
// model: each value tagged with its kind, as in
//   [String("create_file"), Number(1), Number(1.5), Bool(true), Null]
// so that a text "1" and a number 1 are told apart in the refusal.

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tarvo::documents {

// "[" + the tagged members separated by ", " + "]". Strings are quoted with
// backslash escapes (\n, \r, \t, \0, \\, \"; other control, format,
// unassigned, private-use, separator and combining characters as
// \u{hex}); doubles take their shortest round-trip digits and always show a
// fraction or an exponent; arrays render as "Array [..]" and objects as
// "Object {"key": value, ..}".
std::string enum_list_text(const nlohmann::json& members);

// A double as those tagged members show it: the shortest digits that read
// back to the same value, positional from 1e-4 up to 1e16 (with ".0" when
// whole), otherwise d.ddde[-]x ("1e-5", "2.5e16").
std::string double_text(double value);

}  // namespace tarvo::documents
