#pragma once

// Finds the document runtime's programs afresh on every call: an override
// variable, then the runtime folders (TARVO_DOCUMENT_RUNTIME, DocumentRuntime
// beside the program, $XDG_STATE_HOME/tarvo/document-runtime), then PATH and
// the fixed folders. Only file-status queries are made; nothing is run.

#include "documents/runtime/runtime_status.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::documents {

// What the search reads of the world; tests hand it their own.
struct RuntimeSearchInputs {
  // A variable's value, or none when unset (TARVO_ names and PATH).
  std::function<std::optional<std::string>(std::string_view)> variable;
  // The folder of the running program's executable.
  std::optional<std::filesystem::path> program_folder;
  // The local application-data folder ($XDG_STATE_HOME).
  std::optional<std::filesystem::path> local_app_data;
  // A status query that follows links succeeds and reports a regular file.
  std::function<bool(const std::filesystem::path&)> is_file;
};

// This process's configuration store, PATH, executable and folders.
RuntimeSearchInputs system_runtime_search_inputs();

// Never fails: whatever cannot be read counts as not found.
DocumentRuntimeStatus document_runtime_resolve();
DocumentRuntimeStatus document_runtime_resolve(const RuntimeSearchInputs& inputs);

// `name` is "soffice" or "pdftoppm", `variable` its override.
std::optional<std::filesystem::path> document_runtime_locate(const RuntimeSearchInputs& inputs, std::string_view name,
                                                             std::string_view variable,
                                                             const std::optional<std::filesystem::path>& fallback);

}  // namespace tarvo::documents
