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

// Whether the object's toolkit is GTK 4: extents relative to the window,
// and SHOWING and ENABLED never set inside it (libatspi keeps the toolkit's
// name and version per application, so this asks the bus once).
bool reports_window_coordinates(AtspiAccessible* object);

// The process of an application on the desktop, asked of the bus once: it
// is kept on the application's object, which lives as long as the
// application's connection (a connection is one process).
guint application_pid(AtspiAccessible* application);

// SHOWING, or VISIBLE where the toolkit sets no SHOWING.
bool state_displayed(AtspiStateSet* states, bool window_coordinates);

// The object's extents on the screen; nothing when it has none or reports
// none that can be shown (GTK's INT_MIN for hidden parts, and the empty
// boxes GTK 4 gives what it does not draw).
tl::expected<std::optional<AccessibleExtents>, std::string> read_screen_extents(AtspiAccessible* object,
                                                                               const AccessibleOrigin& origin);

}  // namespace tarvo::platform
