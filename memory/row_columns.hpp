#pragma once

// Strict reading of one column of a result row: each field accepts only the
// storage classes its record allows, so a malformed row fails loudly with the
// column's index, name and the class found instead of turning into a zero or
// an empty text.

#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::memory {

template <class T>
using Column = tl::expected<T, store::StoreError>;

// INTEGER only.
Column<std::int64_t> column_int64(const store::Statement& row, int index);
// TEXT only, valid UTF-8.
Column<std::string> column_text(const store::Statement& row, int index);
// NULL reads as absent; anything else by the rule above.
Column<std::optional<std::int64_t>> column_optional_int64(const store::Statement& row, int index);
Column<std::optional<std::string>> column_optional_text(const store::Statement& row, int index);
// REAL or INTEGER, as a 64-bit float.
Column<double> column_double(const store::Statement& row, int index);
// REAL or INTEGER, narrowed to the nearest 32-bit float.
Column<float> column_float(const store::Statement& row, int index);
// NULL is absent; a BLOB is consecutive little-endian 32-bit floats, a
// trailing partial float ignored; any other class fails.
Column<std::optional<std::vector<float>>> column_embedding(const store::Statement& row, int index);

}  // namespace tarvo::memory
