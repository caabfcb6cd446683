#pragma once

// The update check's feed request runs in a short-lived process of its own:
// the TLS library it sets up (libcurl's and OpenSSL's state, a few hundred
// kilobytes that stay) is never set up in the long-lived program by a check,
// only by what the user asks for. The process is this program again, at a
// lower priority, so that a check at launch leaves the processor to the
// windows coming up.
//
// The process learns its part from kUpdateCheckChannelVariable, set in its
// own environment alone, which names the descriptor it was given: a socket
// on which it reads the request and writes its answer, each one JSON object.
//
//   request:  {"endpoint": URL, "timeout_ms": N or null,
//              "test_transport": null or {"connect_to": ..., "ca_file": ...}}
//             (a transport other than null only in a build with tests; any
//             other build refuses the request)
//   answer:   {"feed": Base64 of the body} or {"error": why there is none}
//
// Both sides read the other's object strictly and with a limit on its size;
// an answer that is not one, a process that ends by a signal or with a
// status other than 0, or one still running at the check's time-out (and
// kUpdateCheckEndAllowance) is a failed check.

#include "desktop/update/updater.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kUpdateCheckChannelVariable = "TARVO_UPDATE_CHECK_CHANNEL";
// The running program, as the system names it: a launch replaced by a newer
// package on disk still runs the same program as its checks.
inline constexpr std::string_view kThisProgram = "/proc/self/exe";
// The check's process gets this long beyond the check's time-out to start,
// answer and end.
inline constexpr std::chrono::milliseconds kUpdateCheckEndAllowance{2'000};
// Added to this program's niceness for the check's process.
inline constexpr int kUpdateCheckNiceness = 10;
inline constexpr std::size_t kUpdateCheckRequestLimit = std::size_t{64} << 10;
// The Base64 of the largest feed, and room for the rest of the object.
inline constexpr std::size_t kUpdateCheckAnswerLimit = (kUpdateFeedLimit + 2) / 3 * 4 + (std::size_t{16} << 10);

// The feed's body as updater.config.check_program fetched it, or why there
// is none: the request's own failures as fetch_update_resource words them,
// or what went wrong with the process.
tl::expected<std::string, std::string> fetch_update_feed_apart(const Updater& updater);

// The strict reading of an answer: the feed's body, or the failure it
// carries, or why the text is not an answer.
tl::expected<std::string, std::string> read_update_check_answer(std::string_view text);

// Called first in main(): returns at once when this process was not started
// as a check's; otherwise serves the request and ends the process.
void serve_update_check_if_asked();

}  // namespace tarvo::desktop
