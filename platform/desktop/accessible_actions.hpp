#pragma once

// Acting on another program's accessible through AT-SPI2: its named
// actions, its value (editable text or a range), its text with the
// selections and the caret, its keyboard focus and its live extents. Each
// call is one bounded request to the program; the answers are read fresh,
// never from libatspi's cache.

#include "platform/desktop/accessibility_atspi.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::platform {

tl::expected<std::vector<std::string>, std::string> accessible_action_names(const Accessible& accessible);
// Runs the first action named `name`; an error when there is none.
tl::expected<void, std::string> do_accessible_action(const Accessible& accessible, std::string_view name);

// The whole text replaced through EditableText.
tl::expected<void, std::string> set_accessible_text(const Accessible& accessible, const std::string& text);

struct AccessibleRange {
  double minimum = 0;
  double maximum = 0;
  double current = 0;
};
// Nothing when the accessible has no Value interface.
tl::expected<std::optional<AccessibleRange>, std::string> accessible_range(const Accessible& accessible);
tl::expected<void, std::string> set_accessible_range_value(const Accessible& accessible, double value);

// The text, at most `limit` characters from the start.
tl::expected<std::string, std::string> accessible_text(const Accessible& accessible, std::int32_t limit);
// Character offsets; start == end places the caret there and clears
// every selection.
tl::expected<void, std::string> select_accessible_text(const Accessible& accessible, std::int32_t start,
                                                       std::int32_t end);
// The selected ranges, or the caret as an empty range when none is.
tl::expected<std::vector<std::pair<std::int32_t, std::int32_t>>, std::string> accessible_selections(
    const Accessible& accessible);

tl::expected<void, std::string> grab_accessible_focus(const Accessible& accessible);

// On the screen; `origin` moves extents the toolkit gives relative to the
// window (read_accessible_facts).
tl::expected<std::optional<AccessibleExtents>, std::string> accessible_extents(const Accessible& accessible,
                                                                              const AccessibleOrigin& origin);

// The focused element at or below `root`, searched depth first over at
// most `limit` elements; nothing when no element there has the focus.
tl::expected<std::optional<Accessible>, std::string> focused_accessible(const Accessible& root, std::size_t limit);

}  // namespace tarvo::platform
