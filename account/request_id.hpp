#pragma once

#include <string>

namespace tarvo::account {

// A process-unique id: "tv-" + process id + "-" + nanoseconds since 1970 +
// "-" + a process-wide counter, each in lower-case hexadecimal without
// leading zeros ("tv-1f3a-17e2c6a1b2c3d4e5-0"). Idempotency keys of model
// requests and the request keys and leases of the paid-request journal are
// made with it. Two ids of one process differ in the counter even when the
// clock does not move.
std::string new_request_id();

}  // namespace tarvo::account
