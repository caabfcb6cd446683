#pragma once

// The computer-use call context of one chat turn, as far as the turn's end
// needs it: the key of the conversation's kernel and the turn's
// cancellation token.

#include <stop_token>
#include <string>

namespace tarvo::cua_client {

struct CuaCallContext {
  // cua_kernel_key(namespace, conversation id).
  std::string kernel_key;
  std::stop_token cancellation;
};

}  // namespace tarvo::cua_client
