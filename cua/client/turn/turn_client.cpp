/*
 * Forwards a turn's cua_repl call unchanged to handle_cua_repl_call, which makes all the checks
 * and produces the result.
 */
#include "cua/client/turn/turn_client.hpp"

namespace tarvo::cua_client {

tl::expected<nlohmann::json, std::string> build_cua_repl_tool(CuaCallContext& context,
                                                              const nlohmann::json& arguments) {
  return handle_cua_repl_call(context, arguments);
}

}  // namespace tarvo::cua_client
