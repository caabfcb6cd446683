#pragma once

// Events pushed to the web front end outside a command's answer: a
// "tarvo://" name and a JSON payload, sent to every window or to the windows
// of one label.
//
// Every emitter returns the shell's error, and every caller drops it: a lost
// event is neither retried nor logged, and the caller's work goes on.
// Payload records are written with their members in the order declared here,
// every member always present.

#include "cua/client/approvals/task_event.hpp"
#include "desktop/background/progress.hpp"
#include "platform/shell/shell.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tarvo::desktop {

class AppState;

inline constexpr std::string_view kAccountStateChangedEvent = "tarvo://account-state-changed";
inline constexpr std::string_view kBrowserPipEvent = "tarvo://browser-pip";
inline constexpr std::string_view kCaptureShortcutEvent = "tarvo://capture-shortcut";
inline constexpr std::string_view kChatStreamEvent = "tarvo://chat-stream";
inline constexpr std::string_view kCuaEvent = "tarvo://cua";
inline constexpr std::string_view kDocMetaProgressEvent = "tarvo://doc-meta-progress";
inline constexpr std::string_view kEmbedProgressEvent = "tarvo://embed-progress";
inline constexpr std::string_view kHistoryChangedEvent = "tarvo://history-changed";
inline constexpr std::string_view kMainTabEvent = "tarvo://main-tab";
inline constexpr std::string_view kScanProgressEvent = "tarvo://scan-progress";
inline constexpr std::string_view kShortcutCaptureReadyEvent = "tarvo://shortcut-capture-ready";
inline constexpr std::string_view kShortcutsChangedEvent = "tarvo://shortcuts-changed";
inline constexpr std::string_view kSpotlightResetEvent = "tarvo://spotlight-reset";
inline constexpr std::string_view kWorkspaceCatalogChangedEvent = "tarvo://workspace-catalog-changed";
// "tarvo://update-status" is kUpdateStatusEvent, next to the update state.

// ---- "tarvo://browser-pip", while the assistant drives the browser

struct BrowserPipStarted {
  std::string task;
  std::string provider;
};
struct BrowserPipScreenshot {
  std::string data_url;
  std::string provider;
  std::string tab_id;
};
struct BrowserPipAction {
  std::string action;
  std::string description;
  std::string phase;
};
struct BrowserPipDone {
  std::string summary;
};
struct BrowserPipAborted {
  std::string reason;
  // The cause a failed chat turn named, which the panel words as the chat
  // does; written as null.
  std::optional<std::string> cause = std::nullopt;
};
using BrowserPipEvent =
    std::variant<BrowserPipStarted, BrowserPipScreenshot, BrowserPipAction, BrowserPipDone, BrowserPipAborted>;

// ---- "tarvo://scan-progress"

struct ScanProgressEvent {
  std::string workspace;
  std::uint32_t considered = 0;
  std::uint32_t indexed = 0;
  std::uint32_t unchanged = 0;
  std::uint32_t skipped = 0;
  std::uint32_t errors = 0;
  bool done = false;
};

// ---- "tarvo://workspace-catalog-changed", after a rename or a delete

struct WorkspaceCatalogChanged {
  std::int64_t id = 0;
  // The new name; none after a delete (written as null).
  std::optional<std::string> name;
  std::string previous_name;
};

// ---- "tarvo://cua", the state of a computer-use task

// The task events come from the computer-use client, which builds them.
using cua_client::CuaAborted;
using cua_client::CuaAction;
using cua_client::CuaActionPhase;
using cua_client::CuaAwaitingAppApproval;
using cua_client::CuaAwaitingConfirmation;
using cua_client::CuaDone;
using cua_client::CuaFailed;
using cua_client::CuaMessage;
using cua_client::CuaScreenshot;
using cua_client::CuaStarted;
using cua_client::CuaTaskEvent;
// What the approval flow asks the user, with the id the answer must carry.
using CuaRequest = std::variant<CuaAwaitingConfirmation, CuaAwaitingAppApproval>;

// ---- "tarvo://doc-meta-progress"

struct DocMetaProgress {
  std::uint64_t candidates = 0;
  std::uint64_t classified = 0;
  std::uint64_t errors = 0;
  std::string model{};
  std::uint64_t skipped_cached = 0;
  std::uint64_t unavailable = 0;
  std::string workspace{};
};

// The payload of "tarvo://history-changed", sent to every window.
struct HistoryChangedEvent {
  std::int64_t conversation_id = 0;
  // True only after the conversation was deleted.
  bool deleted = false;
  // Label of the window that caused the change.
  std::string origin{};
  // Set after a branch or a version switch; absent otherwise.
  bool path_changed = false;
};

// ---- payloads

nlohmann::ordered_json browser_pip_payload(const BrowserPipEvent& event);
nlohmann::ordered_json scan_progress_payload(const ScanProgressEvent& event);
nlohmann::ordered_json workspace_catalog_changed_payload(const WorkspaceCatalogChanged& event);
nlohmann::ordered_json cua_payload(const CuaTaskEvent& event);
// The request's members, then `request_id`.
nlohmann::ordered_json cua_request_payload(const CuaRequest& request, std::uint64_t request_id);
// conversation_id, deleted, origin and, when set, path_changed, in that order.
nlohmann::ordered_json history_changed_payload(const HistoryChangedEvent& event);
// Members in byte order of their names.
nlohmann::ordered_json doc_meta_progress_payload(const DocMetaProgress& progress);

// ---- emitters

platform::ShellResult emit_browser_pip(platform::Shell& shell, BrowserPipEvent event);
// To all windows.
platform::ShellResult emit_history_changed(platform::Shell& shell, const HistoryChangedEvent& event);
platform::ShellResult emit_scan_progress(platform::Shell& shell, ScanProgressEvent progress);
// To all windows.
platform::ShellResult emit_workspace_catalog_changed(platform::Shell& shell, const WorkspaceCatalogChanged& event);
platform::ShellResult emit_cua_event(platform::Shell& shell, CuaTaskEvent event);
platform::ShellResult emit_cua_task_event(platform::Shell& shell, const CuaTaskEvent& event);
platform::ShellResult emit_cua_request(platform::Shell& shell, const CuaRequest& request, std::uint64_t request_id);
// Payload null.
platform::ShellResult emit_shortcuts_changed(platform::Shell& shell);
platform::ShellResult emit_spotlight_reset(platform::Shell& shell);
// To the windows labelled `label` only.
platform::ShellResult emit_chat_stream_event(platform::Shell& shell, std::string_view label,
                                             const nlohmann::ordered_json& payload);
// The page name as a JSON string, to the main window only.
platform::ShellResult emit_main_tab(platform::Shell& shell, std::string_view page);

// The document-metadata job's counters for one run.
struct DocMetaJobCounts {
  std::uint64_t candidates = 0;
  std::uint64_t classified = 0;
  std::uint64_t skipped_cached = 0;
  std::uint64_t errors = 0;
  std::uint64_t unavailable = 0;
  std::string model{};
};

// Records the run's progress under the workspace (stage "metadata"; nothing
// is recorded without the application state) and sends
// "tarvo://doc-meta-progress" to every window. A run in which no document
// needs the model (candidates <= skipped_cached + unavailable) records and
// sends nothing.
void emit_doc_meta_progress(platform::Shell& shell, AppState* state, std::string_view workspace,
                            const DocMetaJobCounts& counts);
// The same for a job that runs with parts of the application only: without
// `progress` nothing is recorded, without `shell` no event is sent.
void emit_doc_meta_progress(platform::Shell* shell, ProgressRegistry* progress, std::string_view workspace,
                            const DocMetaJobCounts& counts);

}  // namespace tarvo::desktop
