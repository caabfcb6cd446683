#pragma once

// The name under which the user's lasting approval of an application is
// stored in the application settings ("computer_use.app_allow." and this
// digest). It depends only on the application's identity: its id without
// ASCII case and its canonical path.

#include "cua/protocol/app_record.hpp"

#include <string>

namespace tarvo::cua_client {

// "v2." and the 64 lower-case hexadecimal digits of the plain BLAKE3 hash of
// the application's identity key.
std::string app_approval_digest(const cua::AppRecord& app);

}  // namespace tarvo::cua_client
