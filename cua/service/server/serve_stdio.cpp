/*
 * Runs one connection from the key and the hello to the end of input. After authenticate succeeds,
 * serve_stdio builds the guardian, the session and the lock watch, then reads, checks, dispatches
 * and answers one request per turn of the loop. A failed dispatch is answered with an error reply
 * and the loop goes on, while a malformed request, a wrong envelope or a failed write ends the
 * service with an error.
 */
#include "cua/service/server/serve_stdio.hpp"

#include "common/try.hpp"
#include "cua/protocol/frame.hpp"
#include "cua/protocol/hello_check.hpp"
#include "cua/protocol/ipc_key.hpp"
#include "cua/protocol/request.hpp"
#include "cua/protocol/response.hpp"
#include "cua/service/dispatch/dispatcher.hpp"
#include "cua/service/guardian/guardian_child.hpp"
#include "cua/service/server/service_session.hpp"
#include "platform/session/session_lock.hpp"

#include <unistd.h>

#include <limits>

namespace tarvo::cua::service {
namespace {

// Answers the opening request once it passes; any failure ends the
// connection without a reply.
tl::expected<void, std::string> authenticate(const common::Blake3Key& key, StdioStreams streams) {
  const nlohmann::json value = TRY(read_frame(streams.input));
  const Request hello = TRY(read_request(value));
  // The hello is checked against the real parent process id as well as the key.
  TRY(check_hello(key, hello, static_cast<std::uint32_t>(::getppid())));
  return write_frame(streams.output, success_response(0, hello_result(static_cast<std::uint32_t>(::getpid()))));
}

}  // namespace

tl::expected<void, std::string> serve_stdio(std::uint32_t image_long_edge, StdioStreams streams) {
  const common::Blake3Key key = TRY(take_ipc_key());
  TRY(authenticate(key, streams));

  // The guardian starts only now, so it never sees the key.
  const std::unique_ptr<InputGuardian> guardian = TRY(InputGuardian::start());
  ServiceSession session(image_long_edge);
  // The session only borrows the guardian, which is declared earlier and so is destroyed after it.
  session.guardian = guardian.get();
  // A history that cannot be opened now stays off for the whole connection.
  if (auto history = open_action_history()) session.history = std::move(*history);
  platform::SessionLockWatch lock_watch;
  session.desktop_locked = [&lock_watch] { return lock_watch.locked(); };

  // The hello was answered under id 0, so requests count from 1.
  std::uint64_t expected_id = 1;
  for (;;) {
    auto value = read_frame(streams.input);
    if (!value) return {};
    const Request request = TRY(read_request(*value));
    TRY(check_request_envelope(request, expected_id));
    // Tested before the increment, which would wrap to 0; the request carrying the last id is not
    // dispatched.
    if (expected_id == std::numeric_limits<std::uint64_t>::max()) return tl::unexpected(std::string("Linux request IDs exhausted"));
    ++expected_id;
    const bool locked = lock_watch.locked();
    auto outcome = dispatch_request(session, request, locked);
    const nlohmann::json reply =
        outcome ? success_response(request.id, std::move(*outcome)) : error_response(request.id, outcome.error());
    TRY(write_frame(streams.output, reply));
  }
}

}  // namespace tarvo::cua::service
