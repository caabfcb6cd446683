#pragma once

// The cua_repl tool: its description for the model, the handler of one call
// on the turn's call context (the conversation's persistent kernel runs the
// cell), the activity status while the turn waits for the model, and the
// completion gate that a turn in which Computer Use acted must pass before
// its answer stands.

#include "cua/client/turn/call_context.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::cua_client {

inline constexpr std::string_view kCuaReplName = "cua_repl";
inline constexpr std::string_view kCuaReplDescription =
    "Run JavaScript in a persistent Computer Use context. Start with exactly one call: await cua.getState() to "
    "discover apps, or var app = await cua.getApp(\"Calendar\") for a known app. Read the returned API documentation "
    "before continuing. App handles and let/const bindings persist across calls and turns. Observe before acting; "
    "actions return void and require explicit observation afterward. Use nodeRepl.write(value) for text and await "
    "nodeRepl.emitImage(image) for pixels. Target only observed UI. Never use shell GUI automation, raw host APIs or "
    "an invented tool-call string. The current agent must verify completion and answer the user itself; there is no "
    "separate model session. App access requires user authorization. After cancellation the JS context resets.";
inline constexpr std::string_view kCuaReplCodeDescription = "JavaScript with top-level await; preserve bindings between calls.";

inline constexpr std::string_view kCuaReplNeedsCode = "cua_repl requires JavaScript string in `code`";
inline constexpr std::string_view kCuaReplNeedsHost = "Computer Use requires an attached desktop authorization host";
inline constexpr std::string_view kKernelLockPoisoned = "CUA kernel lock poisoned";
inline constexpr std::string_view kStoppedContextReset = "Stopped; JavaScript context reset";
inline constexpr std::string_view kCompletionUnverified =
    "Computer Use ended without fresh observations after input; completion is unverified";

// The completed cell envelope, or the call's failure text.
tl::expected<nlohmann::json, std::string> handle_cua_repl_call(CuaCallContext& context,
                                                               const nlohmann::json& arguments);

// Reports "failed" when dropped before done() was called; holds nothing (and
// reports nothing) unless Computer Use is active in the turn.
class ModelWaitGuard {
 public:
  explicit ModelWaitGuard(CuaHostHandle host = nullptr) : host_(std::move(host)) {}
  ModelWaitGuard(ModelWaitGuard&& other) noexcept
      : host_(std::move(other.host_)), done_(std::exchange(other.done_, true)) {}
  ModelWaitGuard& operator=(ModelWaitGuard&&) = delete;
  ~ModelWaitGuard();

  const CuaHostHandle& host() const { return host_; }
  // The response has arrived: reports "completed".
  void answered();
  // The turn finished with the response otherwise; nothing more is reported.
  void done() { done_ = true; }

 private:
  CuaHostHandle host_;
  bool done_ = false;
};

// Sends the "started" wait status when Computer Use is active and a host is
// attached.
ModelWaitGuard begin_model_wait_status(const CuaCallContext& context);

// What a response without tool calls must do next.
struct CuaCompletionCheck {
  enum class Kind {
    kNotice,      // send `text` to the model as a developer message
    kIncomplete,  // end the turn with `text`
  };
  Kind kind = Kind::kNotice;
  std::string text;
};

// None lets the answer stand.
std::optional<CuaCompletionCheck> cua_unverified_completion_notice(CuaCallContext& context);

}  // namespace tarvo::cua_client
