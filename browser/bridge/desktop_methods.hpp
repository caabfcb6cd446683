#pragma once

// Every method the desktop sends to the browser extension, in one place:
// the browser tool's actions and the method each becomes, the control
// methods of the session and the status, and the activity panel's live
// preview. The extension's own tests read this file, so a method added here
// without a handler there fails them.

#include <array>
#include <string_view>

namespace tarvo::browser {

// The browser tool's actions, in the order the model is offered them.
inline constexpr std::array<std::string_view, 25> kBrowserToolActions = {
    "list_tabs", "open_tab",      "claim_tab", "release_tab",   "stop_session", "resume_tab", "hello",
    "navigate",  "wait_for_load", "wait",      "observe",       "click",        "type",       "press",
    "scroll",    "screenshot",    "close_tab", "select_option", "check",        "hover",      "drag",
    "dialog",    "upload",        "download",  "download_status"};

// Actions that address the browser as a whole: "browser.<action>". Every
// other action is its tab's: "tab.<action>", and "close_tab" is "tab.close".
inline constexpr std::array<std::string_view, 11> kBrowserWideActions = {
    "ping",      "hello",        "cancel",          "list_tabs", "claim_tab", "resume_tab",
    "release_tab", "stop_session", "download_status", "open_tab",  "download"};

// The activity panel's live picture of the driven tab.
inline constexpr std::string_view kPreviewMethod = "preview";

// What the desktop sends besides the tool's actions.
inline constexpr std::array<std::string_view, 9> kDesktopControlMethods = {
    "browser.ping",         "browser.hello",           "browser.cancel",
    "browser.list_tabs",    "browser.stop_session",    "browser.suspend_session",
    "browser.release_tab",  "browser.set_preferences", kPreviewMethod};

}  // namespace tarvo::browser
