#pragma once

// The two reply objects of the computer-use protocol. Every failed method is
// answered with the one error code and the failure's display text.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace tarvo::cua {

inline constexpr int kRpcErrorCode = -32000;

nlohmann::json success_response(std::uint64_t id, nlohmann::json result);
nlohmann::json error_response(std::uint64_t id, std::string_view message);

}  // namespace tarvo::cua
