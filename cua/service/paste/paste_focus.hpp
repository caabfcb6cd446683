#pragma once

// Where keyboard focus rests for a paste, read through AT-SPI and the X
// input focus: whether it is on a usable field of the approved window, the
// field's identity, and its text for telling afterwards whether the paste
// changed it.

#include "cua/service/paste/paste_session.hpp"

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::cua::service {

inline constexpr std::string_view kPasteIntoPassword = "Protected password fields require direct user input";

// Ready when the X focus is inside the approved window and the focused
// object belongs to the target's process; its identity then. An error is
// the detail of a focus failure (a password field among them).
struct PasteFocus {
  bool ready = false;
  std::string identity;
};
tl::expected<PasteFocus, std::string> read_paste_focus(const PasteWindow& window, std::uint32_t target_pid);

// The focused object of the window: its identity and its text (nothing for
// an object whose text cannot be read); nothing when none has focus.
struct FocusedField {
  std::string identity;
  std::optional<std::string> text;
};
std::optional<FocusedField> focused_field(const PasteWindow& window);

}  // namespace tarvo::cua::service
