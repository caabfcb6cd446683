/*
 * Supplies a fixed runtime status and turns a status into the JSON shown to the user.
 */
#include "desktop/operations/document_runtime.hpp"

namespace tarvo::desktop {
namespace {

nlohmann::json or_null(const std::optional<std::string>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

// The answer comes from the member initialisers of the struct: not available, source "unavailable"
// and three empty paths, which the JSON shows as null.
DocumentRuntimeStatus document_runtime_resolve() { return DocumentRuntimeStatus{}; }

nlohmann::json document_runtime_status_json(const DocumentRuntimeStatus& status) {
  return nlohmann::json{{"available", status.available},
                        {"source", status.source},
                        {"soffice", or_null(status.soffice)},
                        {"pdftoppm", or_null(status.pdftoppm)},
                        {"fontconfig", or_null(status.fontconfig)}};
}

}  // namespace tarvo::desktop
