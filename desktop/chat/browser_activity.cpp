#include "desktop/chat/browser_activity.hpp"

#include "assistant/chat/turn_loop/turn_events.hpp"
#include "browser/bridge/browser_dispatch.hpp"
#include "browser/bridge/desktop_methods.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "common/logging/logging.hpp"
#include "desktop/windows/events.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tarvo::desktop {

using assistant::ChatStreamKind;
using nlohmann::json;

namespace {

constexpr std::string_view kBrowserTool = "browser";

const std::string* string_member(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

std::string string_member_or(const json& object, std::string_view name, std::string_view fallback) {
  const std::string* value = string_member(object, name);
  return value != nullptr ? *value : std::string(fallback);
}

const json& member_or_null(const json& object, std::string_view name) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  const auto found = object.find(name);
  return found == object.end() ? kNull : *found;
}

// Actions after which the tab is no longer the turn's to show.
bool ends_the_tab(std::string_view action) {
  return action == "close_tab" || action == "release_tab" || action == "stop_session";
}

std::string browser_display_name(std::string_view provider) {
  if (provider == "edge") return "Edge";
  if (provider == "chrome") return "Chrome";
  return "Browser";
}

}  // namespace

struct BrowserActivityObserver::PreviewShared {
  explicit PreviewShared(BrowserPreviewRequest request) : bridge(std::move(request)) {}

  BrowserPreviewRequest bridge;
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> worker_running{false};
  // A failed preview is told once per session, not at every refresh.
  std::atomic<bool> failure_logged{false};
  common::PoisonMutex<std::optional<PreviewRequest>> slot;
  // Per tab: how long its last capture took, or at least the limit it ran
  // out of. Only the worker, one at a time, reads and writes it.
  std::map<std::string, std::chrono::milliseconds> capture_costs;
};

tl::expected<json, std::string> bridge_preview_request(std::string_view session_id, std::string_view method,
                                                       const json& params, const std::function<bool()>& cancelled) {
  auto answer = browser::browser_request(browser::SessionContext{std::string(session_id)}, method, params,
                                         cancelled ? cancelled : browser::CancelProbe(browser::never_cancelled));
  if (!answer) return tl::unexpected(answer.error().message());
  return std::move(*answer);
}

BrowserActivityObserver::BrowserActivityObserver(platform::Shell& shell, std::string task,
                                                 SharedComputerUseSessionState session, bool panel_allowed,
                                                 BrowserPreviewRequest bridge, WindowPresentation& presentation)
    : shell_(shell),
      task_(std::move(task)),
      session_(std::move(session)),
      panel_allowed_(panel_allowed),
      presentation_(presentation),
      preview_(std::make_shared<PreviewShared>(std::move(bridge))) {}

// The turn is over: a worker still refreshing the picture stops.
BrowserActivityObserver::~BrowserActivityObserver() { preview_->generation.fetch_add(1); }

bool BrowserActivityObserver::preview_worker_running() const { return preview_->worker_running.load(); }

void BrowserActivityObserver::observe(const json& event) {
  const auto kind = assistant::chat_stream_kind(event);
  if (!kind) return;
  switch (*kind) {
    case ChatStreamKind::tool_call_start: {
      if (string_member_or(event, "name", "") != kBrowserTool) return;
      const json& arguments = member_or_null(event, "arguments");
      std::string provider = string_member_or(arguments, "provider", "auto");
      std::string action = string_member_or(arguments, "action", "browse");
      std::string display = browser_display_name(provider);
      if (ends_the_tab(action)) {
        preview_->generation.fetch_add(1);
        shown_.reset();
      } else if (const std::string* tab = string_member(arguments, "tab_id"); tab != nullptr && session_id_) {
        // A call that names a tab may run long (a navigation, a wait): its
        // tab is shown from its start, in the turn's browser session.
        request_preview(*session_id_, *tab);
      }
      activate(provider);
      pending_actions_.emplace_back(action, display);
      (void)emit_browser_pip(shell_, BrowserPipAction{std::move(action), std::move(display), "started"});
      return;
    }
    case ChatStreamKind::tool_call_result: {
      if (!active_ || string_member_or(event, "name", "") != kBrowserTool) return;
      if (pending_actions_.empty()) return;
      auto [action, display] = std::move(pending_actions_.front());
      pending_actions_.pop_front();
      const json& summary = member_or_null(event, "summary");
      const bool failed = summary.is_object() && summary.contains("error");
      (void)emit_browser_pip(shell_,
                             BrowserPipAction{std::move(action), std::move(display), failed ? "failed" : "completed"});
      return;
    }
    case ChatStreamKind::browser_preview_requested: {
      session_id_ = string_member_or(event, "session_id", "");
      request_preview(*session_id_, string_member_or(event, "tab_id", ""));
      return;
    }
    case ChatStreamKind::browser_snapshot: {
      std::string provider = string_member_or(event, "provider", "");
      activate(provider);
      (void)emit_browser_pip(shell_, BrowserPipScreenshot{string_member_or(event, "data_url", ""),
                                                          std::move(provider),
                                                          string_member_or(event, "tab_id", "")});
      return;
    }
    case ChatStreamKind::done: {
      if (!active_) return;
      finished_ = true;
      preview_->generation.fetch_add(1);
      shown_.reset();
      (void)emit_browser_pip(shell_, BrowserPipDone{string_member_or(event, "full_text", "")});
      finish_session();
      return;
    }
    case ChatStreamKind::error: {
      if (!active_) return;
      abort(string_member_or(event, "message", ""));
      return;
    }
    case ChatStreamKind::turn_failed: {
      // The failure's cause, for the panel to word the end as the chat does.
      std::optional<std::string> cause;
      if (const std::string* named = string_member(event, "cause"); named != nullptr) cause = *named;
      if (cause && session_) {
        if (auto state = session_->lock(); state) (*state)->failure_cause = cause;
      }
      if (!active_) return;
      abort(string_member_or(event, "message", ""), std::move(cause));
      return;
    }
    default:
      return;
  }
}

void BrowserActivityObserver::request_preview(const std::string& session_id, const std::string& tab_id) {
  std::pair<std::string, std::string> wanted{session_id, tab_id};
  // The worker keeps asking for this tab already; a new generation would
  // only cancel the capture under way, which on a heavy page may be the
  // only one that can finish before the next call.
  if (shown_ == wanted && preview_->worker_running.load()) return;
  const std::uint64_t generation = preview_->generation.fetch_add(1) + 1;
  {
    auto slot = preview_->slot.lock_ignoring_poison();
    *slot = PreviewRequest{wanted.first, wanted.second, generation};
  }
  shown_ = std::move(wanted);
  if (preview_->worker_running.exchange(true)) return;
  try {
    std::thread([&shell = shell_, shared = preview_] { run_preview_worker(shell, shared); }).detach();
  } catch (const std::system_error&) {
    preview_->worker_running.store(false);
    throw std::runtime_error("failed to spawn thread");
  }
}

void BrowserActivityObserver::activate(std::string_view provider) {
  if (active_) return;
  active_ = true;
  if (panel_allowed_ && session_) {
    if (auto state = session_->lock(); state) {
      if (!(*state)->panel_token) (*state)->panel_token = show_activity_panel(shell_, presentation_);
    }
  }
  (void)main_thread_call_with_timeout(shell_, presentation_);
  (void)emit_browser_pip(shell_, BrowserPipStarted{task_, std::string(provider)});
}

void BrowserActivityObserver::abort(std::string reason, std::optional<std::string> cause) {
  if (!active_ || finished_) return;
  finished_ = true;
  preview_->generation.fetch_add(1);
  shown_.reset();
  (void)emit_browser_pip(shell_, BrowserPipAborted{std::move(reason), std::move(cause)});
  finish_session();
}

void BrowserActivityObserver::finish_session() {
  std::this_thread::sleep_for(kBrowserSessionEndPause);
  (void)hide_activity_panel(shell_);
}

namespace {

// The newest waiting request, taken out of the slot; none when the slot is
// empty or its lock broken, and the worker flag is then cleared under the
// lock, so a request put in after it starts a new worker.
std::optional<PreviewRequest> take_preview_request(BrowserActivityObserver::PreviewShared& shared) {
  auto slot = shared.slot.lock();
  if (!slot || !**slot) {
    shared.worker_running.store(false);
    return std::nullopt;
  }
  PreviewRequest request = std::move(***slot);
  (**slot).reset();
  return request;
}

bool slot_empty(BrowserActivityObserver::PreviewShared& shared) {
  auto slot = shared.slot.lock_ignoring_poison();
  return !*slot;
}

// What the bridge may take for the next picture of `tab`: twice what its
// last capture took, within the quick and the longest limit.
std::uint64_t preview_timeout_ms(const BrowserActivityObserver::PreviewShared& shared, const std::string& tab) {
  const auto cost = shared.capture_costs.find(tab);
  if (cost == shared.capture_costs.end()) return kBrowserPreviewTimeoutMs;
  const auto doubled = static_cast<std::uint64_t>(cost->second.count()) * 2;
  return std::clamp(doubled, kBrowserPreviewTimeoutMs, kBrowserPreviewLongestTimeoutMs);
}

// A capture that came back teaches its time; one that failed never lowers
// what the tab was thought to take (it may have run out of its limit).
void learn_capture_cost(BrowserActivityObserver::PreviewShared& shared, const std::string& tab,
                        std::chrono::milliseconds took, bool pictured) {
  auto [cost, fresh] = shared.capture_costs.try_emplace(tab, took);
  if (!fresh) cost->second = pictured ? took : std::max(cost->second, took);
}

}  // namespace

void run_preview_worker(platform::Shell& shell, const std::shared_ptr<BrowserActivityObserver::PreviewShared>& shared) {
  using Clock = std::chrono::steady_clock;
  std::optional<PreviewRequest> request = take_preview_request(*shared);
  while (request) {
    const auto started = Clock::now();
    const json params = {{"tab_id", request->tab_id}, {"timeout_ms", preview_timeout_ms(*shared, request->tab_id)}};
    const std::uint64_t generation = request->generation;
    const std::function<bool()> superseded = [&] { return shared->generation.load() != generation; };
    auto answer = shared->bridge ? shared->bridge(request->session_id, browser::kPreviewMethod, params, superseded)
                                 : tl::expected<json, std::string>(tl::unexpected(std::string("no browser bridge")));
    const std::string* data_url = answer ? string_member(*answer, "data_url") : nullptr;
    const bool current = shared->generation.load() == generation;
    if (current) {
      learn_capture_cost(*shared, request->tab_id,
                         std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started),
                         data_url != nullptr);
    }
    if (data_url != nullptr && current) {
      (void)emit_browser_pip(shell,
                             BrowserPipScreenshot{*data_url, string_member_or(*answer, "browser", "auto"),
                                                  request->tab_id});
    } else if (current && !shared->failure_logged.exchange(true)) {
      common::logger(kBrowserActivityLogTarget)
          ->warn("{} tab_id={} error={}", kBrowserPreviewFailed, request->tab_id,
                 answer ? std::string("the answer holds no picture") : answer.error());
    }
    std::this_thread::sleep_for(kBrowserPreviewInterval);
    // While nothing newer is asked for and the session goes on, the same tab
    // is asked again on the next tick, so the panel stays live through long
    // calls, and a capture that failed or ran late is tried again.
    if (slot_empty(*shared) && shared->generation.load() == generation) {
      std::this_thread::sleep_until(started + kBrowserPreviewRefresh);
      if (shared->generation.load() == generation && slot_empty(*shared)) continue;
    }
    request = take_preview_request(*shared);
  }
}

}  // namespace tarvo::desktop
