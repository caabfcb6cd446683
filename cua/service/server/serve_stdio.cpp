#include "cua/service/server/serve_stdio.hpp"

#include "common/try.hpp"
#include "cua/protocol/frame.hpp"
#include "cua/protocol/hello_proof.hpp"
#include "cua/protocol/request.hpp"
#include "cua/protocol/response.hpp"
#include "cua/service/dispatch/dispatcher.hpp"
#include "cua/service/dispatch/params.hpp"
#include "cua/service/guardian/guardian_child.hpp"
#include "cua/service/server/ipc_key.hpp"
#include "cua/service/server/service_session.hpp"
#include "platform/session/session_lock.hpp"

#include <unistd.h>

#include <limits>

namespace tarvo::cua::service {
namespace {

constexpr std::string_view kAuthenticationFailed = "native CUA authentication failed";

tl::unexpected<std::string> fail(std::string_view text) { return tl::unexpected(std::string(text)); }

// Checks the opening request in the order its failures are reported and
// answers it; any failure ends the connection without a reply.
tl::expected<void, std::string> authenticate(const common::Blake3Key& key, StdioStreams streams) {
  const nlohmann::json value = TRY(read_frame(streams.input));
  const Request hello = TRY(read_request(value));
  const pid_t parent = ::getppid();
  TRY(check_request_envelope(hello, 0));
  const auto pid = hello.params.find("pid");
  const auto pid_number = pid == hello.params.end() ? std::nullopt : non_negative_integer(*pid);
  if (!pid_number || *pid_number > UINT32_MAX) return fail("invalid authenticated PID");
  const auto pid_value = static_cast<std::uint32_t>(*pid_number);
  if (pid_value != static_cast<std::uint32_t>(parent)) return fail("authenticated PID is not service parent");
  const auto nonce = hello.params.find("nonce");
  if (nonce == hello.params.end() || !nonce->is_string()) return fail("missing authentication nonce");
  const auto proof = hello.params.find("proof");
  if (proof == hello.params.end() || !proof->is_string()) return fail("missing authentication proof");
  if (hello.method != "hello") return fail(kAuthenticationFailed);
  const std::uint64_t now = TRY(unix_time_millis());
  if (hello.deadline_unix_milliseconds <= now) return fail(kAuthenticationFailed);
  const std::string expected = hello_proof(key, pid_value, nonce->get<std::string>());
  if (!proofs_equal(expected, proof->get<std::string>())) return fail(kAuthenticationFailed);
  const nlohmann::json result = {{"clientApiVersion", kClientApiVersion},
                                 {"servicePid", static_cast<std::uint32_t>(::getpid())}};
  return write_frame(streams.output, success_response(0, result));
}

}  // namespace

tl::expected<void, std::string> serve_stdio(std::uint32_t image_long_edge, StdioStreams streams) {
  const common::Blake3Key key = TRY(take_ipc_key());
  TRY(authenticate(key, streams));

  // The guardian starts only now, so it never sees the key.
  const std::unique_ptr<InputGuardian> guardian = TRY(InputGuardian::start());
  ServiceSession session(image_long_edge);
  session.guardian = guardian.get();
  platform::SessionLockWatch lock_watch;
  session.desktop_locked = [&lock_watch] { return lock_watch.locked(); };

  std::uint64_t expected_id = 1;
  for (;;) {
    auto value = read_frame(streams.input);
    if (!value) return {};
    const Request request = TRY(read_request(*value));
    TRY(check_request_envelope(request, expected_id));
    if (expected_id == std::numeric_limits<std::uint64_t>::max()) return fail("Windows request IDs exhausted");
    ++expected_id;
    const bool locked = lock_watch.locked();
    auto outcome = dispatch_request(session, request, locked);
    const nlohmann::json reply =
        outcome ? success_response(request.id, std::move(*outcome)) : error_response(request.id, outcome.error());
    TRY(write_frame(streams.output, reply));
  }
}

}  // namespace tarvo::cua::service
