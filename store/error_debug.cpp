/*
 * Formats errors in layers: store_error_debug picks the variant by kind and wraps its payload,
 * which for Sqlite and Domain comes from the other two functions.
 */
#include "store/error_debug.hpp"

#include "common/text/quoted_text.hpp"

#include <fmt/format.h>

namespace tarvo::store {

std::string sqlite_failure_debug(const StoreError& error) {
  return fmt::format("Error {{ code: {}, message: {} }}", error.sqlite_code(), common::quoted_text(error.text()));
}

std::string workspace_error_debug(const WorkspaceError& error) {
  switch (error.kind()) {
    case WorkspaceError::Kind::NonUtf8Path:
      return fmt::format("NonUtf8Path({})", common::quoted_text(error.path().native()));
  }
  return {};
}

std::string store_error_debug(const StoreError& error) {
  switch (error.kind()) {
    case StoreError::Kind::Sqlite:
      return fmt::format("Sqlite({})", sqlite_failure_debug(error));
    case StoreError::Kind::Domain:
      // The dereference holds because workspace_error() is non-null exactly for Kind::Domain.
      return fmt::format("Domain({})", workspace_error_debug(*error.workspace_error()));
    case StoreError::Kind::Json:
      // Takes text(), not message(), which would already carry the line and column and so give
      // them twice.
      return fmt::format("Json(Error({}, line: {}, column: {}))", common::quoted_text(error.text()), error.json_line(),
                         error.json_column());
    case StoreError::Kind::Other:
      return fmt::format("Other({})", common::quoted_text(error.text()));
  }
  return {};
}

}  // namespace tarvo::store
