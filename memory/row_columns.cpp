/*
 * Reads result columns without SQLite's silent conversions. Every reader first gets the storage
 * class through column_class, which also checks the index, and fetches the value only if that
 * class is allowed. The optional readers turn NULL into an absent value and pass the rest to the
 * strict ones, and the float reader narrows the result of the double reader. Failures come back as
 * store errors with a range or mismatch code.
 */
#include "memory/row_columns.hpp"

#include "common/text/f32_le.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"

#include <fmt/format.h>
#include <sqlite3.h>


namespace tarvo::memory {

namespace {

const char* class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// The class of the column, or the error of an index past the row's columns.
Column<int> column_class(const store::Statement& row, int index) {
  // SQLite leaves a column access with an index out of range undefined, so this check must come
  // before the type is asked for.
  if (index < 0 || index >= row.column_count()) {
    return tl::unexpected(store::StoreError::sqlite(fmt::format("Invalid column index: {}", index), SQLITE_RANGE));
  }
  // The class has to be asked for before the value is fetched, since a converting fetch makes
  // SQLite's later answer about the type undefined.
  return sqlite3_column_type(row.handle(), index);
}

store::StoreError wrong_class(const store::Statement& row, int index, int type) {
  // SQLite can return a null name when memory runs out, hence the fallback to an empty name below.
  const char* name = sqlite3_column_name(row.handle(), index);
  return store::StoreError::sqlite(fmt::format("Invalid column type {} at index: {}, name: {}", class_name(type), index,
                                               name != nullptr ? name : ""),
                                   SQLITE_MISMATCH);
}

}  // namespace

Column<std::int64_t> column_int64(const store::Statement& row, int index) {
  const int type = TRY(column_class(row, index));
  // Without this check SQLite would convert the value itself, and the text "abc" would read as 0.
  if (type != SQLITE_INTEGER) return tl::unexpected(wrong_class(row, index, type));
  return sqlite3_column_int64(row.handle(), index);
}

Column<std::string> column_text(const store::Statement& row, int index) {
  const int type = TRY(column_class(row, index));
  if (type != SQLITE_TEXT) return tl::unexpected(wrong_class(row, index, type));
  std::string text = row.column_text(index).value_or(std::string());
  // SQLite does not check the encoding of text it stores, so a TEXT value can still hold broken
  // UTF-8.
  if (!common::is_valid_utf8(text)) {
    return tl::unexpected(store::StoreError::sqlite(
        fmt::format("Could not convert column {} to text: invalid UTF-8", index), SQLITE_MISMATCH));
  }
  return text;
}

Column<std::optional<std::int64_t>> column_optional_int64(const store::Statement& row, int index) {
  if (TRY(column_class(row, index)) == SQLITE_NULL) return std::optional<std::int64_t>();
  return column_int64(row, index);
}

Column<std::optional<std::string>> column_optional_text(const store::Statement& row, int index) {
  if (TRY(column_class(row, index)) == SQLITE_NULL) return std::optional<std::string>();
  return column_text(row, index);
}

Column<double> column_double(const store::Statement& row, int index) {
  const int type = TRY(column_class(row, index));
  if (type == SQLITE_FLOAT) return sqlite3_column_double(row.handle(), index);
  // A whole number may be stored as INTEGER, so 1 reads as 1.0; beyond 2^53 the conversion can
  // round.
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(row.handle(), index));
  return tl::unexpected(wrong_class(row, index, type));
}

Column<float> column_float(const store::Statement& row, int index) {
  return static_cast<float>(TRY(column_double(row, index)));
}

Column<std::optional<std::vector<float>>> column_embedding(const store::Statement& row, int index) {
  const int type = TRY(column_class(row, index));
  if (type == SQLITE_NULL) return std::optional<std::vector<float>>();
  if (type != SQLITE_BLOB) return tl::unexpected(wrong_class(row, index, type));
  // The pointer belongs to SQLite and lasts only until the statement moves on, so the floats are
  // decoded into a vector here. A zero-length blob gives a null pointer with size 0, which makes
  // an empty span.
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(row.handle(), index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), index));
  std::vector<float> values = common::decode_f32_le(std::span(bytes, size));
  return std::optional<std::vector<float>>(std::move(values));
}

}  // namespace tarvo::memory
