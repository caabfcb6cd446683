#pragma once

// The computer-use call context of one chat turn: every cua_repl call of the
// turn and every host request of their cells share it. It names the
// conversation's kernel, carries the user's request, the turn's ledger,
// stop and authorization host, and what the request handling keeps between
// host requests: the service client, the approved and the observed
// applications. It lives for the turn; the kernel outlives it.

#include "cua/client/approvals/authorization_host.hpp"
#include "cua/client/outcomes/execution_ledger.hpp"
#include "cua/client/service/launch_support.hpp"
#include "cua/client/service/service_client.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::cua_client {

inline constexpr std::string_view kCuaStopped = "Stopped";
inline constexpr std::string_view kHostUnavailable = "Computer Use authorization host unavailable";

struct CuaCallContext {
  CuaCallContext() = default;
  CuaCallContext(CuaCallContext&&) = default;
  CuaCallContext& operator=(CuaCallContext&&) = default;

  // "<kernel namespace>:<conversation id>".
  std::string kernel_key;
  std::string user_request;
  ExecutionLedger ledger;
  std::stop_token cancellation;
  // Set once the turn's stop is requested; the service client reads it.
  CancelFlag stop_flag = std::make_shared<std::atomic<bool>>(false);
  CuaHostHandle host;
  bool computer_use_active = false;

  std::unique_ptr<CuaServiceClient> service;
  // (id, canonical path) pairs the user approved in this turn.
  std::set<std::pair<std::string, std::string>> approved_apps;
  // Canonical paths observed in this turn and not invalidated since.
  std::set<std::string> observed_apps;

  bool stopped() const { return stop_flag->load() || cancellation.stop_requested(); }

  // Raises stop_flag when the turn's stop is requested.
  struct RaiseFlag {
    CancelFlag flag;
    void operator()() const { flag->store(true); }
  };
  std::unique_ptr<std::stop_callback<RaiseFlag>> stop_link;
};

// The turn's context for the conversation's kernel under `kernel_namespace`;
// `host` may be none (then cua_repl refuses to run).
CuaCallContext new_cua_call_context(std::string_view kernel_namespace, std::int64_t conversation_id,
                                    std::string_view request_text, std::stop_token cancellation,
                                    CuaHostHandle host = nullptr);

// Passes one task event to the host: "Computer Use authorization host
// unavailable" without one, "CUA host lock poisoned", or "Stopped" when the
// host reports its stop.
tl::expected<void, std::string> send_cua_task_event(const CuaHostHandle& host, const CuaTaskEvent& event);

// "Stopped" once the turn's stop was requested.
tl::expected<void, std::string> check_cua_stop(const CuaCallContext& context);

}  // namespace tarvo::cua_client
