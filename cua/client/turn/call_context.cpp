/*
 * Builds the context that a turn's calls share and provides the two checks made on it: sending an
 * event through the locked host and testing for a stop.
 */
#include "cua/client/turn/call_context.hpp"

#include "cua/client/kernel/kernel_registry.hpp"

namespace tarvo::cua_client {

CuaCallContext new_cua_call_context(std::string_view kernel_namespace, std::int64_t conversation_id,
                                    std::string_view request_text, std::stop_token cancellation, CuaHostHandle host) {
  CuaCallContext context;
  context.kernel_key = cua_kernel_key(kernel_namespace, conversation_id);
  context.user_request = std::string(request_text);
  context.cancellation = cancellation;
  context.host = std::move(host);
  // Runs at once if the stop was already requested, so the flag is right from the start. A
  // stop_callback can be neither copied nor moved; the unique_ptr is what keeps the context
  // movable.
  context.stop_link =
      std::make_unique<std::stop_callback<CuaCallContext::RaiseFlag>>(cancellation, CuaCallContext::RaiseFlag{context.stop_flag});
  return context;
}

tl::expected<void, std::string> send_cua_task_event(const CuaHostHandle& host, const CuaTaskEvent& event) {
  if (!host) return tl::unexpected(std::string(kHostUnavailable));
  auto guard = host->lock();
  if (!guard) return tl::unexpected(std::string(kHostLockPoisoned));
  // The handle can exist while the host inside it is gone, so both levels are tested.
  CuaAuthorizationHost* held = (**guard).get();
  if (held == nullptr) return tl::unexpected(std::string(kHostUnavailable));
  if (held->is_stopped()) return tl::unexpected(std::string(kCuaStopped));
  // Runs with the host lock held, so events from several threads reach the host one at a time.
  held->emit_task_event(event);
  return {};
}

tl::expected<void, std::string> check_cua_stop(const CuaCallContext& context) {
  if (context.stopped()) return tl::unexpected(std::string(kCuaStopped));
  return {};
}

}  // namespace tarvo::cua_client
