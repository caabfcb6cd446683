/*
 * Decides whether the opening request of a connection comes from the service's parent, and builds
 * the answer for one that does. check_hello first settles the form of the parameters and the pid,
 * then recomputes the proof with hello_proof from the request's own pid and nonce and compares the
 * two through proofs_equal. A wrong method, a passed deadline and a wrong proof share one text, so
 * the error does not tell them apart.
 */
#include "cua/protocol/hello_check.hpp"

#include "common/try.hpp"
#include "cua/protocol/hello_proof.hpp"

#include <limits>

namespace tarvo::cua {
namespace {

tl::unexpected<std::string> fail(std::string_view text) { return tl::unexpected(std::string(text)); }

}  // namespace

tl::expected<void, std::string> check_hello(const common::Blake3Key& key, const Request& hello,
                                            std::uint32_t parent_pid) {
  TRY(check_request_envelope(hello, 0));
  const auto pid = hello.params.find("pid");
  const auto pid_number = pid == hello.params.end() ? std::nullopt : non_negative_integer(*pid);
  // The range is checked before the cast: 4294967297 would otherwise narrow to 1 and could match a
  // parent with that pid.
  if (!pid_number || *pid_number > std::numeric_limits<std::uint32_t>::max()) return fail("invalid authenticated PID");
  const auto pid_value = static_cast<std::uint32_t>(*pid_number);
  if (pid_value != parent_pid) return fail("authenticated PID is not service parent");
  const auto nonce = hello.params.find("nonce");
  if (nonce == hello.params.end() || !nonce->is_string()) return fail("missing authentication nonce");
  const auto proof = hello.params.find("proof");
  if (proof == hello.params.end() || !proof->is_string()) return fail("missing authentication proof");
  if (hello.method != "hello") return fail(kAuthenticationFailed);
  const std::uint64_t now = TRY(unix_time_millis());
  // A deadline equal to the present millisecond has already passed.
  if (hello.deadline_unix_milliseconds <= now) return fail(kAuthenticationFailed);
  const std::string expected = hello_proof(key, pid_value, nonce->get<std::string>());
  if (!proofs_equal(expected, proof->get<std::string>())) return fail(kAuthenticationFailed);
  return {};
}

nlohmann::json hello_result(std::uint32_t service_pid) {
  return {{"clientApiVersion", kClientApiVersion}, {"servicePid", service_pid}};
}

}  // namespace tarvo::cua
