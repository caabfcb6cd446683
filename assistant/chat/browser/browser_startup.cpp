/*
 * Runs the readiness probe once, records it as a timing stage, and turns its outcome into one of
 * three results: a ready browser, a turn that goes on without one, or an error.
 */
#include "assistant/chat/browser/browser_startup.hpp"

#include "documents/timing/task_timing.hpp"
#include "assistant/instructions/contract_blocks.hpp"

namespace tarvo::assistant {

tl::expected<BrowserPreflight, ChatError> browser_preflight(const ChatCapabilityRoute& route,
                                                            const ChatCancellation& turn,
                                                            const BrowserReadinessProbe& probe) {
  // Checked before the stage is opened, so a turn already stopped records no stage and sends no
  // probe.
  if (turn.is_cancelled()) return tl::unexpected(ChatError(ChatError::Cancelled{}));
  const BrowserProvider provider = route.browser_provider.value_or(BrowserProvider::kAuto);
  documents::StageGuard stage = documents::task_timing_stage(
      kBrowserPreflightStage,
      {{"provider", std::string(browser_provider_name(provider))}, {"launch_authorized", false}});
  // A fixed point in time rather than a duration; the steady clock keeps it from moving when the
  // system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + kBrowserPreflightDeadline;
  auto probed = probe(provider, false, deadline, turn);
  if (probed) {
    stage.finish_ok();
    return BrowserPreflight{*probed};
  }
  const browser::BrowserReadinessKind kind = probed.error();
  // A stopped turn leaves the stage to its guard.
  if (kind == browser::BrowserReadinessKind::Cancelled) return tl::unexpected(ChatError(ChatError::Cancelled{}));
  stage.finish("blocked", {{"code", std::string(browser_readiness_label(kind))}});
  // A route that named Chrome fails here, but the same route with artifact_authoring set goes on
  // without a browser, as does one that named none.
  if (route.browser_provider && !route.artifact_authoring) {
    return tl::unexpected(ChatError(ChatError::BrowserReadiness{kind}));
  }
  return BrowserPreflight{};
}

nlohmann::json browser_extension_missing_block() { return developer_message(kBrowserExtensionMissingNotice); }

}  // namespace tarvo::assistant
