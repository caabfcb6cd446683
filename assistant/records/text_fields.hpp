#pragma once

// Field values read straight from JSON text by the record readers of model
// answers, failing with the standard texts and the position where reading
// stopped.

#include "common/json/json_errors.hpp"

#include <tl/expected.hpp>

#include <string>
#include <vector>

namespace tarvo::common {
class JsonReader;
}

namespace tarvo::assistant {

// An array of strings; anything else fails as "expected a sequence".
tl::expected<std::vector<std::string>, common::JsonError> read_text_strings(common::JsonReader& reader);

// Any number, held as a 32-bit float.
tl::expected<float, common::JsonError> read_text_f32(common::JsonReader& reader);

// Steps over a null at the cursor; says whether there was one.
tl::expected<bool, common::JsonError> skip_text_null(common::JsonReader& reader);

}  // namespace tarvo::assistant
