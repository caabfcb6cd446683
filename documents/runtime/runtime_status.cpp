/*
 * Turns a runtime status into one JSON object, passing its three optional paths through a shared
 * helper so that the keys stay present whatever was found.
 */
#include "documents/runtime/runtime_status.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::documents {
namespace {

nlohmann::json or_null(const std::optional<std::string>& value) {
  // Only a missing value becomes null; an empty string stays a string.
  if (!value) return nullptr;
  return *value;
}

}  // namespace

nlohmann::json runtime_status_json(const DocumentRuntimeStatus& status) {
  return nlohmann::json{{"available", status.available},
                        {"fontconfig", or_null(status.fontconfig)},
                        {"pdftoppm", or_null(status.pdftoppm)},
                        {"soffice", or_null(status.soffice)},
                        {"source", status.source}};
}

}  // namespace tarvo::documents
