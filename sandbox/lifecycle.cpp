/*
 * Sets the calling thread's stop token around one handler call and restores the earlier one
 * through a scope object, so that nested calls unwind in order.
 */
#include "sandbox/lifecycle.hpp"

#include "sandbox/thread_context.hpp"

#include <optional>
#include <utility>

namespace tarvo::sandbox {
namespace {

// Puts the thread's earlier context back when the call ends, by return or by
// exception.
class ContextRestore {
 public:
  explicit ContextRestore(std::optional<std::stop_token> previous) : previous_(std::move(previous)) {}
  ContextRestore(const ContextRestore&) = delete;
  ContextRestore& operator=(const ContextRestore&) = delete;
  ~ContextRestore() { set_thread_sandbox_context(std::move(previous_)); }

 private:
  std::optional<std::stop_token> previous_;
};

}  // namespace

tl::expected<nlohmann::json, std::string> run_with_sandbox_cancellation(std::stop_token cancellation,
                                                                        const SandboxedHandler& handler,
                                                                        store::Connection& connection,
                                                                        nlohmann::json arguments) {
  // The earlier context is read before the new one is set; in the other order the destructor would
  // put back this call's own token. The result is complete before the restore runs.
  ContextRestore restore(thread_sandbox_context());
  set_thread_sandbox_context(std::move(cancellation));
  return handler(connection, std::move(arguments));
}

}  // namespace tarvo::sandbox
