#include "desktop/commands/windows/glass_commands.hpp"

#include "desktop/commands/windows/window_args.hpp"
#include "desktop/glass/glass.hpp"
#include "desktop/glass/glass_material.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/shell/shell.hpp"

#include <future>
#include <memory>
#include <utility>

namespace tarvo::desktop {

CommandResult set_spotlight_glass(platform::Shell& shell, GlassRect rect, std::chrono::steady_clock::duration wait) {
  if (!shell.has_window(kSpotlightWindow)) return tl::unexpected(std::string(kSpotlightUnavailable));
  auto answer = std::make_shared<std::promise<GlassOutcome>>();
  std::shared_future<GlassOutcome> answered = answer->get_future().share();
  auto posted = shell.post([&shell, answer, rect = std::move(rect)]() mutable {
    GlassOutcome outcome;
    // The window may have gone since the command looked.
    if (shell.has_window(kSpotlightWindow))
      outcome = thread_glass_material().apply(shell, kSpotlightWindow, std::move(rect), read_transparency_preference());
    answer->set_value(outcome);
  });
  if (!posted) return tl::unexpected(posted.error());

  // A late or dropped answer is no failure: the front end simply draws its
  // own panels until its next call.
  return run_blocking([answered, wait]() -> CommandResult {
    GlassOutcome outcome;
    if (answered.wait_for(wait) == std::future_status::ready) {
      try {
        outcome = answered.get();
      } catch (const std::future_error&) {
        // The loop discarded the request without running it.
      }
    }
    nlohmann::ordered_json result;
    result["applied"] = outcome.applied;
    result["reducedTransparency"] = outcome.reduced;
    return ordered_result(result);
  });
}

void register_glass_commands(CommandBodies& bodies) {
  bodies.add<SetSpotlightGlassArgs>("set_spotlight_glass",
                                    [](CommandContext& context, const SetSpotlightGlassArgs& args) {
                                      return set_spotlight_glass(context.shell, args.rect);
                                    });
}

}  // namespace tarvo::desktop
