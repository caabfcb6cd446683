#include "desktop/store/store_error_text.hpp"

#include <fmt/format.h>

namespace tarvo::desktop {

namespace {

std::string workspace_error_diagnostic(const store::WorkspaceError& error) {
  switch (error.kind()) {
    case store::WorkspaceError::Kind::WorkspaceNotFound:
      return fmt::format("WorkspaceNotFound({})", quoted_text(error.text()));
    case store::WorkspaceError::Kind::RootNotFound:
      return fmt::format("RootNotFound({})", quoted_text(error.text()));
    case store::WorkspaceError::Kind::NonUtf8Path:
      return fmt::format("NonUtf8Path({})", quoted_text(error.path().native()));
  }
  return {};
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string store_error_diagnostic(const store::StoreError& error) {
  switch (error.kind()) {
    case store::StoreError::Kind::Sqlite:
      return fmt::format("Sqlite(Error {{ code: {}, message: {} }})", error.sqlite_code(), quoted_text(error.text()));
    case store::StoreError::Kind::Domain:
      return fmt::format("Domain({})", workspace_error_diagnostic(*error.workspace_error()));
    case store::StoreError::Kind::Json:
      return fmt::format("Json(Error({}, line: {}, column: {}))", quoted_text(error.text()), error.json_line(),
                         error.json_column());
    case store::StoreError::Kind::Other:
      return fmt::format("Other({})", quoted_text(error.text()));
  }
  return {};
}

}  // namespace tarvo::desktop
