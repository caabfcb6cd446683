#pragma once

// Running a tool whose commands go through the sandbox under the turn's
// cancellation. The chat turn runs the shell tools this way, so every command
// they start carries the turn's stop token without the tool taking it as an
// argument.
//
//   auto output = run_with_sandbox_cancellation(turn_stop, *shell.handler, connection, arguments);

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <stop_token>
#include <string>

namespace tarvo::sandbox {

// A tool's handler: the call's store connection and arguments in, the output
// for the model or the failure text out.
using SandboxedHandler =
    std::function<tl::expected<nlohmann::json, std::string>(store::Connection&, nlohmann::json)>;

// Makes `cancellation` the calling thread's sandbox context for the length of
// the handler's call and returns what the handler returns. The context that
// was there before is put back afterwards, also when the handler throws (the
// exception then goes on to the caller).
tl::expected<nlohmann::json, std::string> run_with_sandbox_cancellation(std::stop_token cancellation,
                                                                        const SandboxedHandler& handler,
                                                                        store::Connection& connection,
                                                                        nlohmann::json arguments);

}  // namespace tarvo::sandbox
