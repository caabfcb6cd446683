#pragma once

// One walk of an application window's accessibility tree: the recorded
// elements in document order, the window they were read from, and the
// revision that changes whenever any recorded element changes.

#include "cua/service/targeting/window_targeting.hpp"
#include "platform/desktop/accessibility_atspi.hpp"
#include "platform/desktop/windows_x11.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::cua::service {

// The live element a record stands for; platform code gives it meaning.
struct LiveElement {
  virtual ~LiveElement() = default;
};

struct SemanticElement {
  std::string runtime_id;
  std::string role;
  std::string name;
  std::string automation_id;
  std::string value;
  std::shared_ptr<LiveElement> element;
  std::size_t depth = 0;
  platform::WindowBounds bounds;
  std::uint32_t index = 0;
  bool name_exact = false;
  bool automation_id_exact = false;
  bool enabled = false;
  bool enabled_known = false;
  bool is_password = false;
  bool has_value = false;
};

struct SemanticObservation {
  WindowIdentity identity;
  std::string app_name;
  std::vector<SemanticElement> elements;
  std::int64_t window = 0;
  platform::WindowBounds window_bounds;
  // Where the window's own coordinates start, for toolkits that give
  // extents relative to the window.
  platform::AccessibleOrigin origin;
  std::uint64_t revision = 0;
  std::optional<std::string> truncation;
  std::int32_t pid = 0;
  // The window's own accessible, where every element's ancestry ends.
  std::shared_ptr<LiveElement> root;
};

inline constexpr std::string_view kProtectedValue = "[protected]";
inline constexpr std::size_t kDisplayCharacters = 400;
inline constexpr std::size_t kExactBytes = 1024;

// The first 400 characters, each CR and LF turned into a space.
std::string bounded_display_text(std::string_view text);
// (display form, exact): exact when nothing was cut or replaced and the
// name is at most 1024 bytes; an absent name is ("", false).
std::pair<std::string, bool> sanitize_name_text(const std::optional<std::string>& name);
// The same for an id, which is exact only when it is empty or neither all
// white space nor holding a control character.
std::pair<std::string, bool> sanitize_automation_id(std::string_view automation_id);
// Not all white space and no code point below 32 or from 127 to 159.
bool usable_identifier(std::string_view text);

// "WindowBounds { x: 10.0, y: 20.0, width: 300.0, height: 24.0 }"
std::string window_bounds_text(const platform::WindowBounds& bounds);

// BLAKE3 of the records' identity lines, the first 8 bytes little-endian.
std::uint64_t observation_revision_of(const std::vector<SemanticElement>& elements);

}  // namespace tarvo::cua::service
