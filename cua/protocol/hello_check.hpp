#pragma once

// The service's side of the hello: the opening request must prove, for the
// parent that started the service, the per-launch key it was given. Any
// miss ends the connection without a reply.

#include "common/crypto/blake3.hpp"
#include "cua/protocol/request.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::cua {

inline constexpr std::string_view kAuthenticationFailed = "native CUA authentication failed";

// The envelope, then `pid` against `parent_pid`, `nonce`, `proof`, the
// method, the deadline and the proof itself, in the order their failures
// are reported.
tl::expected<void, std::string> check_hello(const common::Blake3Key& key, const Request& hello,
                                            std::uint32_t parent_pid);

// The result a passed hello is answered with.
nlohmann::json hello_result(std::uint32_t service_pid);

}  // namespace tarvo::cua
