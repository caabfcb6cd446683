/*
 * Finds the focused AT-SPI object of the approved window and reduces it to what a paste has to
 * know. Both public functions start from the same lookup but treat failure differently: one passes
 * the error text on, the other turns any failure to find or identify the object into nothing.
 */
#include "cua/service/paste/paste_focus.hpp"

#include "platform/desktop/accessibility_atspi.hpp"

namespace tarvo::cua::service {
namespace {

tl::expected<std::optional<platform::Accessible>, std::string> focused_in(const PasteWindow& window) {
  if (auto ready = platform::init_accessibility(); !ready) return tl::unexpected(ready.error());
  auto frame = platform::window_accessible(window.pid, window.bounds);
  if (!frame) return tl::unexpected(frame.error());
  return platform::focused_accessible(*frame);
}

}  // namespace

tl::expected<PasteFocus, std::string> read_paste_focus(const PasteWindow& window, std::uint32_t target_pid) {
  auto focused = focused_in(window);
  if (!focused) return tl::unexpected(focused.error());
  if (!*focused) return PasteFocus{};
  const platform::Accessible& element = **focused;
  auto role = platform::accessible_role(element);
  if (!role) return tl::unexpected(role.error());
  // Tested before the process and X focus, so a password field gives an error even where the later
  // checks would only answer not ready.
  if (*role == platform::kPasswordRole) return tl::unexpected(std::string(kPasteIntoPassword));
  auto pid = platform::accessible_pid(element);
  if (!pid) return tl::unexpected(pid.error());
  // A foreign process or X focus elsewhere is a default result, not an error.
  if (static_cast<std::uint32_t>(*pid) != target_pid || !platform::input_focus_within(window.window)) return PasteFocus{};
  auto identity = platform::accessible_identity(element);
  if (!identity) return tl::unexpected(identity.error());
  return PasteFocus{true, std::move(*identity)};
}

std::optional<FocusedField> focused_field(const PasteWindow& window) {
  auto focused = focused_in(window);
  if (!focused || !*focused) return std::nullopt;
  auto identity = platform::accessible_identity(**focused);
  if (!identity) return std::nullopt;
  // Unreadable text still leaves a usable identity.
  auto text = platform::accessible_value(**focused);
  return FocusedField{std::move(*identity), text ? std::optional<std::string>(std::move(*text)) : std::nullopt};
}

}  // namespace tarvo::cua::service
