#pragma once

// Why the browser bridge could not get a browser ready for a task: the
// failure kinds of its readiness probe, which a chat turn carries in its
// error and shows the user as a label.

namespace tarvo::browser {

enum class BrowserReadinessKind {
  BrowserMissing,
  ExtensionMissing,
  ExtensionDisabled,
  ExtensionUnknown,
  SelectionRequired,
  LaunchNotAuthorized,
  LaunchFailed,
  InvalidSelection,
  IdentityUnverified,
  BridgeNotConnected,
  ProtocolMismatch,
  Cancelled,
};

}  // namespace tarvo::browser
