#pragma once

// The document runtime one use found: LibreOffice's soffice, the page
// rasteriser and the font configuration, and where they came from. The
// verification gate, its receipt and the runtime status command share it.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace tarvo::documents {

struct DocumentRuntimeStatus {
  // Both soffice and pdftoppm were found; fontconfig is not required.
  bool available = false;
  // bundled, managed_cache, development_fallback, configured, unavailable or system
  std::string source = "unavailable";
  std::optional<std::string> soffice{};
  // pdftoppm, or the runtime's raster script pdf-raster.py
  std::optional<std::string> pdftoppm{};
  std::optional<std::string> fontconfig{};
};

// {"available", "fontconfig", "pdftoppm", "soffice", "source"}, members in
// name order, an absent path as null.
nlohmann::json runtime_status_json(const DocumentRuntimeStatus& status);

}  // namespace tarvo::documents
