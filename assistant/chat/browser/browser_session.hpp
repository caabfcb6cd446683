#pragma once

// The browser session of one chat turn, and the status line Computer Use
// shows while the turn waits for the model.
//
// The browser bridge keeps one browser session per owner. A turn owns the
// session named by its owner key, "chat-" + the first 20 hex digits of the
// SHA-256 of the store's kernel namespace + "-" + the conversation id, so two
// turns of one conversation share a session and the same conversation id in
// another store does not. The turn notes when the model used the browser and,
// at its end, stops that session once.
//
//   auto browser = turn_session_owner_key(store, conversation_id);
//   ...  browser.browser_used = true;   // a browser call the turn takes
//   browser_task_cleanup(browser);       // at every exit of the turn loop

#include "assistant/chat/browser/browser_request.hpp"
#include "store/connection.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kStopSessionMethod = "browser.stop_session";
inline constexpr std::string_view kCloseTaskTabsStage = "browser.close_task_tabs";
inline constexpr std::string_view kBrowserCleanupFailed = "browser task cleanup failed";

// One per turn, on the turn's thread.
struct TurnBrowserSession {
  std::string owner_key;
  bool browser_used = false;  // the model called the browser tool in this turn
  bool cleaned_up = false;    // the turn-end clean-up has run
};

// The turn's session with both flags false. The scope is the store's
// computer-use kernel namespace, or "process-<pid>" when it cannot be read,
// so the key then changes from one run of the program to the next.
TurnBrowserSession turn_session_owner_key(store::Store& store, std::int64_t conversation_id);

// Stops the session once, when the turn used the browser: "browser.stop_session"
// with {} inside the timing stage "browser.close_task_tabs". A failure is
// logged as "browser task cleanup failed" and the stage ends "interrupted";
// the turn goes on either way. Any number of calls is allowed.
void browser_task_cleanup(TurnBrowserSession& session, const BrowserRequest& request = browser_request);

// Stops the session of a deleted conversation; the body of the detached
// thread that deletion starts. Every result is dropped without a word.
void browser_session_stop_task(std::string owner_key, const BrowserRequest& request = browser_request);

inline constexpr std::string_view kBrowserSessionStopThread = "tarvo-browser-stop";

// Stops the browser session of a conversation being deleted without waiting
// for it: browser_session_stop_task runs on a detached thread that holds its
// own copy of the owner key and of `request`. When no thread can be started
// the stop is skipped with a warning; deletion goes on either way.
void spawn_browser_session_stop(store::Store& store, std::int64_t conversation_id,
                                const BrowserRequest& request = browser_request);

}  // namespace tarvo::assistant
