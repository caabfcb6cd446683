#pragma once

// What the user sees while a chat turn drives the web browser: the floating
// activity panel ("cua-pip") and the "tarvo://browser-pip" records it shows
// (the task, each browser action and its outcome, live pictures of the tab,
// the end of the session, worded by the failed turn's cause).
//
// One observer per turn. The turn's event sink hands it every chat stream
// event after the window got it; only browser-related events matter. A
// preview request starts a detached worker thread that fetches pictures of
// the tab from the browser bridge, newest request first, at most about ten a
// second, and keeps the newest tab's picture fresh while the session goes
// on, through long calls and failed or late captures alike; a picture whose
// request was superseded, or whose session ended, is dropped, and the first
// failed picture of a session is logged. A request for the tab already shown
// leaves the capture under way alone; a browser call that names another tab
// has it shown from the call's start.
//
//   BrowserActivityObserver observer(shell, request.user_text, request.session_state, request.spotlight);
//   observer.observe(event);          // after the window received it
//   observer.abort("request failed, try again...");   // the turn failed

#include "desktop/chat/computer_use_session.hpp"
#include "desktop/windows/window_presentation.hpp"
#include "platform/shell/shell.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::desktop {

// How long the end of a browser session stays on the panel before it goes.
inline constexpr std::chrono::milliseconds kBrowserSessionEndPause{450};
// Between two preview requests of one worker.
inline constexpr std::chrono::milliseconds kBrowserPreviewInterval{100};
// What the bridge may take for one preview of a tab whose captures are quick;
// a tab whose captures take longer is given twice its last capture's time,
// up to kBrowserPreviewLongestTimeoutMs.
inline constexpr std::uint64_t kBrowserPreviewTimeoutMs = 700;
inline constexpr std::uint64_t kBrowserPreviewLongestTimeoutMs = 5000;
// While the session goes on and nothing newer is asked for, the shown tab's
// picture is asked again this often (from the start of one capture to the
// start of the next), whether the last one came or not.
inline constexpr std::chrono::milliseconds kBrowserPreviewRefresh{500};
inline constexpr std::string_view kBrowserActivityLogTarget = "tarvo::desktop";
inline constexpr std::string_view kBrowserPreviewFailed = "browser activity preview failed";

// A live picture of a tab that the browser tool asked for.
struct PreviewRequest {
  std::string session_id;
  std::string tab_id;
  std::uint64_t generation = 0;
};

// Asks the browser bridge for `method` with `params` on behalf of the browser
// session `session_id`; `cancelled` turns true once the answer is no longer
// wanted, and the request then gives up at once.
using BrowserPreviewRequest = std::function<tl::expected<nlohmann::json, std::string>(
    std::string_view session_id, std::string_view method, const nlohmann::json& params,
    const std::function<bool()>& cancelled)>;

// The program's bridge request (it fails while the bridge is not built).
tl::expected<nlohmann::json, std::string> bridge_preview_request(std::string_view session_id,
                                                                 std::string_view method,
                                                                 const nlohmann::json& params,
                                                                 const std::function<bool()>& cancelled);

class BrowserActivityObserver {
 public:
  // `task` is the turn's user text; `panel_allowed` is true for a chat started
  // from the spotlight window, the only one that shows the panel.
  BrowserActivityObserver(platform::Shell& shell, std::string task, SharedComputerUseSessionState session,
                          bool panel_allowed, BrowserPreviewRequest bridge = bridge_preview_request,
                          WindowPresentation& presentation = window_presentation());
  ~BrowserActivityObserver();

  BrowserActivityObserver(const BrowserActivityObserver&) = delete;
  BrowserActivityObserver& operator=(const BrowserActivityObserver&) = delete;

  // Reacts to one chat stream event of the turn. A "done" or "error" that ends
  // the session returns only after the end pause. When a preview worker is
  // needed and no thread can be started, throws std::runtime_error("failed
  // to spawn thread"): the turn's task ends with it and the turn fails.
  void observe(const nlohmann::json& event);
  // Begins the browser session once per turn: the panel (spotlight chats
  // only) and the "started" record.
  void activate(std::string_view provider);
  // Ends an active, unfinished session: "aborted" with the failure's cause
  // when one is named, the end pause, the panel hidden. Otherwise nothing.
  void abort(std::string reason, std::optional<std::string> cause = std::nullopt);

  bool active() const { return active_; }
  // A preview worker thread exists for this observer.
  bool preview_worker_running() const;
  bool finished() const { return finished_; }

  // What the observer shares with its preview worker.
  struct PreviewShared;

 private:
  void finish_session();
  // Makes `tab_id` the tab whose picture the worker keeps fresh, starting
  // the worker when none runs.
  void request_preview(const std::string& session_id, const std::string& tab_id);

  platform::Shell& shell_;
  std::string task_;
  SharedComputerUseSessionState session_;
  bool panel_allowed_ = false;
  WindowPresentation& presentation_;
  // Browser calls that started and have no result yet: action, browser name.
  std::deque<std::pair<std::string, std::string>> pending_actions_;
  std::shared_ptr<PreviewShared> preview_;
  // The session and tab the preview worker keeps fresh; none once the
  // preview generation moved on without a request.
  std::optional<std::pair<std::string, std::string>> shown_;
  // The turn's browser session, once a preview request named it.
  std::optional<std::string> session_id_;
  bool active_ = false;
  bool finished_ = false;
};

// Body of the preview worker: takes the newest waiting request until none is
// left, asking its tab's picture again every kBrowserPreviewRefresh while the
// request is current, then clears the worker flag and returns.
void run_preview_worker(platform::Shell& shell, const std::shared_ptr<BrowserActivityObserver::PreviewShared>& shared);

}  // namespace tarvo::desktop
