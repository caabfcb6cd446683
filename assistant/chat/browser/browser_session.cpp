/*
 * Names the browser session of a conversation and stops it, either at the end of a turn or when
 * the conversation is deleted. Both paths take their key from turn_session_owner_key, so a
 * deletion addresses the session by the same rule as the turns. The turn's clean-up runs on the
 * caller's thread and is guarded by the flags in TurnBrowserSession, while deletion hands the stop
 * to a thread of its own.
 */
#include "assistant/chat/browser/browser_session.hpp"

#include "documents/timing/task_timing.hpp"
#include "common/logging/logging.hpp"
#include "common/crypto/sha256.hpp"
#include "common/concurrency/thread.hpp"
#include "cua/client/kernel/kernel_namespace.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <utility>

namespace tarvo::assistant {
namespace {

// A hex digit holds four bits, so 80 of the hash's 256 bits go into the key.
constexpr std::size_t kOwnerKeyDigestDigits = 20;

void ignore_progress(const nlohmann::json&) {}

tl::expected<nlohmann::json, std::string> stop_session(const BrowserRequest& request, std::string_view owner_key) {
  return request(owner_key, kStopSessionMethod, nlohmann::json::object(), ignore_progress);
}

}  // namespace

TurnBrowserSession turn_session_owner_key(store::Store& store, std::int64_t conversation_id) {
  auto scope = cua_client::cua_kernel_namespace(store);
  const std::string scope_text = scope ? std::move(*scope) : fmt::format("process-{}", ::getpid());
  const std::string digest = common::sha256_hex(scope_text).substr(0, kOwnerKeyDigestDigits);
  return TurnBrowserSession{fmt::format("chat-{}-{}", digest, conversation_id)};
}

void browser_task_cleanup(TurnBrowserSession& session, const BrowserRequest& request) {
  if (session.browser_used && !session.cleaned_up) {
    // The guard lives inside this branch, so a turn that never used the browser records no stage.
    documents::StageGuard stage = documents::task_timing_stage(kCloseTaskTabsStage, nlohmann::json::object());
    if (auto stopped = stop_session(request, session.owner_key); stopped) {
      stage.finish_ok();
    } else {
      // The guard ends the stage "interrupted" as it goes.
      common::logger("tarvo::assistant")->warn("{} error={}", kBrowserCleanupFailed, stopped.error());
    }
  }
  // Set even when the stop failed or the browser was not used, so a later call neither retries nor
  // acts on a browser_used set in the meantime.
  session.cleaned_up = true;
}

void browser_session_stop_task(std::string owner_key, const BrowserRequest& request) {
  (void)stop_session(request, owner_key);
}

void spawn_browser_session_stop(store::Store& store, std::int64_t conversation_id, const BrowserRequest& request) {
  // The key is worked out before the thread starts, so the thread is given no reference to the
  // store.
  std::string owner_key = turn_session_owner_key(store, conversation_id).owner_key;
  auto thread = common::spawn_thread(std::string(kBrowserSessionStopThread), 0,
                                     [owner_key, request](std::stop_token) { browser_session_stop_task(owner_key, request); });
  if (!thread) {
    common::logger("tarvo::assistant")->warn("browser session stop not started owner={} error={}", owner_key,
                                             thread.error());
    return;
  }
  thread->detach();
}

}  // namespace tarvo::assistant
