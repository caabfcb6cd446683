#pragma once

// What the browser bridge's readiness probe reports before a task: the
// instance it found ready, or why it could not get one ready (the failure
// kinds a chat turn carries in its error and shows the user as a label).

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

// The browser instance a successful probe settled on, which the turn's
// browser calls then use: Chrome, Edge, or none yet because more than one
// is connected and the user has to pick.
enum class BrowserInstanceState {
  Chrome,
  Edge,
  SelectionRequired,
};

}  // namespace tarvo::browser
