/*
 * Builds the success and the error reply as JSON objects that share the client API version, the
 * request's id and the JSON-RPC version and differ in one member.
 */
#include "cua/protocol/response.hpp"

#include "cua/protocol/request.hpp"

#include <string>
#include <utility>

namespace tarvo::cua {

nlohmann::json success_response(std::uint64_t id, nlohmann::json result) {
  return {{"clientApiVersion", kClientApiVersion}, {"id", id}, {"jsonrpc", kJsonRpcVersion}, {"result", std::move(result)}};
}

nlohmann::json error_response(std::uint64_t id, std::string_view message) {
  return {{"clientApiVersion", kClientApiVersion},
          {"error", {{"code", kRpcErrorCode}, {"message", std::string(message)}}},
          {"id", id},
          {"jsonrpc", kJsonRpcVersion}};
}

}  // namespace tarvo::cua
