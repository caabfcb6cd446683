/*
 * Turns the desktop's events into JSON payloads and sends them through the shell. Payload builders
 * are separate from the emit functions, which pair a payload with its event name. Variant events
 * are dispatched by type to an overload that writes a "kind" tag first and the alternative's own
 * members after it. Progress on document metadata takes a longer path: its counts are filtered,
 * reported as job progress and then emitted.
 */
#include "desktop/windows/events.hpp"

#include "desktop/operations/shared_operations.hpp"
#include "desktop/windows/windows.hpp"

namespace tarvo::desktop {
namespace {

using Json = nlohmann::ordered_json;

std::string_view phase_text(CuaActionPhase phase) {
  switch (phase) {
    case CuaActionPhase::started:
      return "started";
    case CuaActionPhase::completed:
      return "completed";
    case CuaActionPhase::failed:
      return "failed";
  }
  // Reached only by a value that matches no enumerator, which then reads as a failure.
  return "failed";
}

// ordered_json keeps insertion order, so starting every tagged object here puts "kind" before the
// members its caller adds.
Json tagged(std::string_view kind) {
  Json object = Json::object();
  object["kind"] = kind;
  return object;
}

Json browser_pip_object(const BrowserPipStarted& e) {
  auto o = tagged("started");
  o["task"] = e.task;
  o["provider"] = e.provider;
  return o;
}
Json browser_pip_object(const BrowserPipScreenshot& e) {
  auto o = tagged("screenshot");
  o["data_url"] = e.data_url;
  o["provider"] = e.provider;
  o["tab_id"] = e.tab_id;
  return o;
}
Json browser_pip_object(const BrowserPipAction& e) {
  auto o = tagged("action");
  o["action"] = e.action;
  o["description"] = e.description;
  // The phase is passed on as the event holds it, while the cua action below converts an enum
  // through phase_text.
  o["phase"] = e.phase;
  return o;
}
Json browser_pip_object(const BrowserPipDone& e) {
  auto o = tagged("done");
  o["summary"] = e.summary;
  return o;
}
Json browser_pip_object(const BrowserPipAborted& e) {
  auto o = tagged("aborted");
  o["reason"] = e.reason;
  // An absent cause is written as null, so the key is present either way. Both branches are
  // spelled as Json to give the conditional one type.
  o["cause"] = e.cause ? Json(*e.cause) : Json(nullptr);
  return o;
}

Json cua_object(const CuaStarted& e) {
  auto o = tagged("started");
  o["task"] = e.task;
  return o;
}
Json cua_object(const CuaScreenshot& e) {
  auto o = tagged("screenshot");
  o["data_url"] = e.data_url;
  o["width"] = e.width;
  o["height"] = e.height;
  return o;
}
Json cua_object(const CuaAction& e) {
  auto o = tagged("action");
  o["action"] = e.action;
  o["description"] = e.description;
  o["phase"] = phase_text(e.phase);
  return o;
}
Json cua_object(const CuaMessage& e) {
  auto o = tagged("message");
  o["text"] = e.text;
  return o;
}
Json cua_object(const CuaAwaitingConfirmation& e) {
  auto o = tagged("awaiting_confirmation");
  o["description"] = e.description;
  o["reason"] = e.reason;
  return o;
}
Json cua_object(const CuaAwaitingAppApproval& e) {
  auto o = tagged("awaiting_app_approval");
  o["app_id"] = e.app_id;
  o["display_name"] = e.display_name;
  o["risk"] = e.risk;
  // As with a cause, a missing warning stays in the object as null.
  o["warning"] = e.warning ? Json(*e.warning) : Json(nullptr);
  o["allow_persistent"] = e.allow_persistent;
  return o;
}
Json cua_object(const CuaDone& e) {
  auto o = tagged("done");
  o["summary"] = e.summary;
  return o;
}
Json cua_object(const CuaFailed& e) {
  auto o = tagged("failed");
  o["reason"] = e.reason;
  o["cause"] = e.cause ? Json(*e.cause) : Json(nullptr);
  return o;
}
Json cua_object(const CuaAborted& e) {
  auto o = tagged("aborted");
  o["reason"] = e.reason;
  return o;
}

// a + b without wrapping past the largest count.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Unsigned addition wraps, and a wrapped sum is smaller than either operand: UINT64_MAX + 1
  // gives 0, which is below `a`, so the result is held at UINT64_MAX.
  const std::uint64_t sum = a + b;
  return sum < a ? UINT64_MAX : sum;
}

}  // namespace

Json browser_pip_payload(const BrowserPipEvent& event) {
  // Overload resolution picks the builder for the alternative held, so a new alternative needs its
  // own browser_pip_object overload or this does not compile.
  return std::visit([](const auto& e) { return browser_pip_object(e); }, event);
}

Json scan_progress_payload(const ScanProgressEvent& event) {
  Json o = Json::object();
  o["workspace"] = event.workspace;
  o["considered"] = event.considered;
  o["indexed"] = event.indexed;
  o["unchanged"] = event.unchanged;
  o["skipped"] = event.skipped;
  o["errors"] = event.errors;
  o["done"] = event.done;
  return o;
}

Json workspace_catalog_changed_payload(const WorkspaceCatalogChanged& event) {
  Json o = Json::object();
  o["id"] = event.id;
  o["name"] = event.name ? Json(*event.name) : Json(nullptr);
  o["previous_name"] = event.previous_name;
  return o;
}

Json cua_payload(const CuaTaskEvent& event) {
  return std::visit([](const auto& e) { return cua_object(e); }, event);
}

Json cua_request_payload(const CuaRequest& request, std::uint64_t request_id) {
  // Requests share the cua_object overloads with task events, so an alternative looks the same in
  // both apart from the id. The id is added afterwards and is therefore the last member.
  auto o = std::visit([](const auto& e) { return cua_object(e); }, request);
  o["request_id"] = request_id;
  return o;
}

Json doc_meta_progress_payload(const DocMetaProgress& progress) {
  Json o = Json::object();
  o["candidates"] = progress.candidates;
  o["classified"] = progress.classified;
  o["errors"] = progress.errors;
  o["model"] = progress.model;
  o["skipped_cached"] = progress.skipped_cached;
  o["unavailable"] = progress.unavailable;
  o["workspace"] = progress.workspace;
  return o;
}

nlohmann::ordered_json history_changed_payload(const HistoryChangedEvent& event) {
  // The payload starts as null and becomes an object with the first key assigned.
  nlohmann::ordered_json payload;
  payload["conversation_id"] = event.conversation_id;
  payload["deleted"] = event.deleted;
  payload["origin"] = event.origin;
  // The key is written only when true, so a reader must take its absence as false.
  if (event.path_changed) payload["path_changed"] = true;
  return payload;
}

platform::ShellResult emit_history_changed(platform::Shell& shell, const HistoryChangedEvent& event) {
  return shell.emit(kHistoryChangedEvent, history_changed_payload(event));
}

platform::ShellResult emit_browser_pip(platform::Shell& shell, BrowserPipEvent event) {
  return shell.emit(kBrowserPipEvent, browser_pip_payload(event));
}

platform::ShellResult emit_scan_progress(platform::Shell& shell, ScanProgressEvent progress) {
  return shell.emit(kScanProgressEvent, scan_progress_payload(progress));
}

platform::ShellResult emit_workspace_catalog_changed(platform::Shell& shell, const WorkspaceCatalogChanged& event) {
  return shell.emit(kWorkspaceCatalogChangedEvent, workspace_catalog_changed_payload(event));
}

platform::ShellResult emit_cua_event(platform::Shell& shell, CuaTaskEvent event) {
  // Both task event functions end in the same emit, so a change to the event name or payload
  // belongs in emit_cua_task_event alone.
  return emit_cua_task_event(shell, event);
}

platform::ShellResult emit_cua_task_event(platform::Shell& shell, const CuaTaskEvent& event) {
  return shell.emit(kCuaEvent, cua_payload(event));
}

platform::ShellResult emit_cua_request(platform::Shell& shell, const CuaRequest& request, std::uint64_t request_id) {
  // Requests travel under the same event name as task events; a listener tells them apart by
  // "kind" and by the presence of "request_id".
  return shell.emit(kCuaEvent, cua_request_payload(request, request_id));
}

platform::ShellResult emit_shortcuts_changed(platform::Shell& shell) {
  // The null payload says that the shortcuts changed but not how, so a listener has to get the new
  // ones elsewhere.
  return shell.emit(kShortcutsChangedEvent, nullptr);
}

platform::ShellResult emit_spotlight_reset(platform::Shell& shell) { return shell.emit(kSpotlightResetEvent, nullptr); }

platform::ShellResult emit_chat_stream_event(platform::Shell& shell, std::string_view label, const Json& payload) {
  // Sent with emit_to to the one target that `label` names, where the functions above use emit.
  return shell.emit_to(label, kChatStreamEvent, payload);
}

platform::ShellResult emit_main_tab(platform::Shell& shell, std::string_view page) {
  // The payload is a bare JSON string, not an object with a page member.
  return shell.emit_to(kMainWindow, kMainTabEvent, Json(std::string(page)));
}

namespace {

// The done count of a run worth telling: one in which some document needed
// the model.
std::optional<std::uint64_t> doc_meta_done(const DocMetaJobCounts& counts) {
  // With 10 candidates, 7 cached and 3 unavailable, 10 <= 10 and nothing is told. With 6 cached
  // and 1 unavailable, 10 > 7 and the run counts. A sum that wrapped would look small and let a
  // run through wrongly, hence the saturating add.
  if (counts.candidates <= saturating_add(counts.skipped_cached, counts.unavailable)) return std::nullopt;
  // Done covers every outcome, failures included: 6 cached, 1 unavailable, 2 classified and 0
  // errors make 9 of the 10 candidates.
  return saturating_add(saturating_add(counts.skipped_cached, counts.unavailable),
                        saturating_add(counts.classified, counts.errors));
}

// The result of the emit is dropped, so a failed send does not reach the caller, and the job
// progress reported before it stands.
void send_doc_meta_progress(platform::Shell& shell, std::string_view workspace, const DocMetaJobCounts& counts) {
  (void)shell.emit(kDocMetaProgressEvent, doc_meta_progress_payload(DocMetaProgress{
                                              .candidates = counts.candidates,
                                              .classified = counts.classified,
                                              .errors = counts.errors,
                                              .model = counts.model,
                                              .skipped_cached = counts.skipped_cached,
                                              .unavailable = counts.unavailable,
                                              .workspace = std::string(workspace),
                                          }));
}

}  // namespace

void emit_doc_meta_progress(platform::Shell& shell, AppState* state, std::string_view workspace,
                            const DocMetaJobCounts& counts) {
  const auto done = doc_meta_done(counts);
  // A run that needed no model leaves no trace at all: neither the job progress nor the event is
  // sent.
  if (!done) return;
  report_job_progress(state, workspace, "metadata", *done, counts.candidates, counts.errors);
  send_doc_meta_progress(shell, workspace, counts);
}

// Same steps as the overload above, but it takes the progress registry directly and can run
// without a shell. Keep the two in step, since both must apply the same filter and the same
// "metadata" job name.
void emit_doc_meta_progress(platform::Shell* shell, ProgressRegistry* progress, std::string_view workspace,
                            const DocMetaJobCounts& counts) {
  const auto done = doc_meta_done(counts);
  if (!done) return;
  report_job_progress(progress, workspace, "metadata", *done, counts.candidates, counts.errors);
  // Without a shell only the event is skipped; the registry has already been given the counts.
  if (shell != nullptr) send_doc_meta_progress(*shell, workspace, counts);
}

}  // namespace tarvo::desktop
