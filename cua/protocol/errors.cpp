/*
 * Turns computer-use errors into the text shown for them. CuaError first lets an application or
 * input failure in its payload word itself, and otherwise puts its own kind's wording around the
 * stored text.
 */
#include "cua/protocol/errors.hpp"

namespace tarvo::cua {

std::string AppError::message() const {
  switch (kind) {
    case AppErrorKind::kInvalidApp: return "Invalid app: " + text;
    case AppErrorKind::kAmbiguousIdentifier: return "application identifier is ambiguous: " + text;
    case AppErrorKind::kNotAllowed: return "application is not allowed for Computer Use: " + text;
    case AppErrorKind::kLaunchFailed: return "could not launch or activate application: " + text;
    case AppErrorKind::kDiscoveryFailed: return "application discovery failed: " + text;
  }
  // Reached only by a value outside the enumerators; the bare text is returned.
  return text;
}

std::string InputFailure::message() const {
  if (kind == InputFailureKind::kFailed) return "input failed: " + text;
  return "could not initialize input backend: " + text +
         " (on X11, DISPLAY must name a running X server that offers the XTest extension)";
}

std::string CuaError::message() const {
  if (const auto* app = std::get_if<AppError>(&payload_)) return app->message();
  if (const auto* input = std::get_if<InputFailure>(&payload_)) return input->message();
  // The two structured payloads have returned by now; std::get throws if the payload is not a
  // string.
  const auto& text = std::get<std::string>(payload_);
  switch (kind_) {
    case Kind::kSemanticUnavailable: return "semantic UI state is unavailable: " + text;
    case Kind::kScreenCapture: return "screen capture failed: " + text;
    case Kind::kNoAppState: return text + " has no current app state; call get_app_state first";
    case Kind::kInvalidAction: return "invalid computer-use action: " + text;
    // The one kind whose stored text is left out.
    case Kind::kPaused: return "Computer Use paused because the interactive login session is locked";
    case Kind::kService: return "Computer Use service error: " + text;
    // Listed so that the switch names these kinds without a default, which lets compilers warn
    // about a kind added later.
    case Kind::kApp:
    case Kind::kInput: break;
  }
  return text;
}

}  // namespace tarvo::cua
