#pragma once

// Where the document runtime's programs are (the office suite run headless,
// the PDF rasteriser, the font configuration), as the runtime status shows
// it. This program does not locate the runtime yet: the answer is always "not
// found".

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tarvo::desktop {

struct DocumentRuntimeStatus {
  // Both soffice and pdftoppm were found; fontconfig is not required.
  bool available = false;
  std::string source = "unavailable";
  std::optional<std::string> soffice{};
  std::optional<std::string> pdftoppm{};
  std::optional<std::string> fontconfig{};
};

// Never fails.
DocumentRuntimeStatus document_runtime_resolve();

// {"available", "fontconfig", "pdftoppm", "soffice", "source"}: members in
// name order, a missing path as null.
nlohmann::json document_runtime_status_json(const DocumentRuntimeStatus& status);

}  // namespace tarvo::desktop
