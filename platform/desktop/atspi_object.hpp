#pragma once

// What the AT-SPI readers share: the library's object behind an Accessible
// and the text of an error the library reported (freed once read).

#include "platform/desktop/accessibility_atspi.hpp"

#include <atspi/atspi.h>

#include <string>

namespace tarvo::platform {

inline AtspiAccessible* as_atspi(const Accessible& accessible) {
  return static_cast<AtspiAccessible*>(accessible.object());
}

inline std::string atspi_error_text(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace tarvo::platform
