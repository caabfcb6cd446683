#include "desktop/store/store_error_text.hpp"

#include "common/quoted_text.hpp"

#include <fmt/format.h>

namespace tarvo::desktop {

namespace {

std::string workspace_error_diagnostic(const store::WorkspaceError& error) {
  switch (error.kind()) {
    case store::WorkspaceError::Kind::WorkspaceNotFound:
      return fmt::format("WorkspaceNotFound({})", common::quoted_text(error.text()));
    case store::WorkspaceError::Kind::RootNotFound:
      return fmt::format("RootNotFound({})", common::quoted_text(error.text()));
    case store::WorkspaceError::Kind::NonUtf8Path:
      return fmt::format("NonUtf8Path({})", common::quoted_text(error.path().native()));
  }
  return {};
}

}  // namespace

std::string store_error_diagnostic(const store::StoreError& error) {
  switch (error.kind()) {
    case store::StoreError::Kind::Sqlite:
      return fmt::format("Sqlite(Error {{ code: {}, message: {} }})", error.sqlite_code(), common::quoted_text(error.text()));
    case store::StoreError::Kind::Domain:
      return fmt::format("Domain({})", workspace_error_diagnostic(*error.workspace_error()));
    case store::StoreError::Kind::Json:
      return fmt::format("Json(Error({}, line: {}, column: {}))", common::quoted_text(error.text()), error.json_line(),
                         error.json_column());
    case store::StoreError::Kind::Other:
      return fmt::format("Other({})", common::quoted_text(error.text()));
  }
  return {};
}

}  // namespace tarvo::desktop
