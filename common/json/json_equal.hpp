#pragma once

// Equality of parsed JSON values that keeps the number forms apart: the
// model's 1 and 1.0 are different arguments, while nlohmann's operator==
// would call them equal.

#include <nlohmann/json_fwd.hpp>

namespace tarvo::common {

// Same kind and same content; arrays element by element, objects by key.
// Integers compare by value whether stored signed or unsigned; an integer
// never equals a floating-point number.
bool json_equal_strict(const nlohmann::json& left, const nlohmann::json& right);

}  // namespace tarvo::common
