#pragma once

// What both computer-use launches share (the service for calls and the
// service in its kernel-host mode): where the service program is, the
// random bytes of keys and nonces, and the one test of a call's budget.

#include "common/crypto/blake3.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::cua_client {

// Set by its owner (a turn's stop, a front-end cancel); calls only read it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::string_view kCuaCancelled = "native CUA cancelled";
inline constexpr std::string_view kCuaDeadlineExceeded = "native CUA deadline exceeded";

// "Helpers/tarvo-cua-service" in the running program's folder, else
// "tarvo-cua-service" there; an entry counts only when it is itself a
// regular file (a link is refused: it would hand the key to its target).
std::optional<std::filesystem::path> find_cua_service_executable();

// `count` bytes from OpenSSL's generator, or "Computer Use service error: "
// and its text.
tl::expected<std::string, std::string> random_cua_bytes(std::size_t count);
tl::expected<common::Blake3Key, std::string> random_cua_key();

// The cancel flag first, then the deadline.
tl::expected<void, std::string> check_cua_call_deadline(const std::atomic<bool>& cancel,
                                                        std::chrono::steady_clock::time_point deadline);

}  // namespace tarvo::cua_client
