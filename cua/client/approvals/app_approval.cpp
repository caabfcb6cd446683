/*
 * Turns an identity key of whatever length into a fixed name of 67 characters.
 */
#include "cua/client/approvals/app_approval.hpp"

#include "common/crypto/blake3.hpp"
#include "common/text/hex.hpp"

namespace tarvo::cua_client {

std::string app_approval_digest(const cua::AppRecord& app) {
  return "v2." + common::hex_encode(common::blake3(cua::app_identity_key(app)));
}

}  // namespace tarvo::cua_client
