/*
 * Keeps only the kernel key and the stop token for a turn, and answers the other requests with
 * constants that do not depend on the context.
 */
#include "cua/client/turn_client.hpp"

#include "cua/client/kernel_registry.hpp"

namespace tarvo::cua_client {

CuaCallContext new_cua_call_context(std::string_view kernel_namespace, std::int64_t conversation_id,
                                    std::string_view /*request_text*/, std::stop_token cancellation) {
  // The request text is dropped here, as nothing in these functions quotes it.
  return CuaCallContext{cua_kernel_key(kernel_namespace, conversation_id), std::move(cancellation)};
}

ActivityStatusHandle begin_model_wait_status(const CuaCallContext& /*context*/) { return nullptr; }

std::optional<CuaCompletionCheck> cua_unverified_completion_notice(const CuaCallContext& /*context*/) {
  return std::nullopt;
}

// The arguments are not looked at, so malformed ones get the same refusal.
tl::expected<nlohmann::json, std::string> build_cua_repl_tool(CuaCallContext& /*context*/,
                                                              const nlohmann::json& /*arguments*/) {
  return tl::unexpected(std::string(kComputerUseUnavailable));
}

}  // namespace tarvo::cua_client
