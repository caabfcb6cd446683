/*
 * Puts sandbox policies, errors and durations into short text. Each error factory sets the kind
 * and only the fields that kind needs, and message() later picks the wording by kind. A timeout
 * keeps its duration as a number, which short_duration_text words when the message is asked for.
 */
#include "sandbox/command_request.hpp"

#include "common/os_error.hpp"

#include <fmt/format.h>

#include <utility>

namespace tarvo::sandbox {
namespace {

// `whole` units and `fraction` of `per_unit` parts, with the fraction's
// trailing zeros dropped.
std::string with_fraction(std::int64_t whole, std::int64_t fraction, std::int64_t per_unit, const char* unit) {
  // Without this, dropping the zeros would leave a bare point, as in "1.s".
  if (fraction == 0) return fmt::format("{}{}", whole, unit);
  int digits = 0;
  for (std::int64_t scale = per_unit; scale > 1; scale /= 10) ++digits;
  // Padded to the unit's digits so that leading zeros count: 50,000 of 1,000,000 becomes "050000",
  // then "05", and 1,050,000 ns reads "1.05ms". per_unit must be a power of ten.
  std::string decimals = fmt::format("{:0{}}", fraction, digits);
  while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
  return fmt::format("{}.{}{}", whole, decimals, unit);
}

}  // namespace

std::string describe_sandbox_policy(const SandboxPolicy& policy) {
  if (std::holds_alternative<DangerFullAccess>(policy)) return "danger-full-access";
  if (std::holds_alternative<ReadOnly>(policy)) return "read-only";
  // Throws std::bad_variant_access for any other alternative, so a new policy type needs its own
  // branch above.
  const auto& write = std::get<WorkspaceWrite>(policy);
  return fmt::format("workspace-write({} roots, net={})", write.writable_roots.size(),
                     write.network_access ? "on" : "off");
}

SandboxError SandboxError::setup(std::string message) { return {SandboxErrorKind::Setup, std::move(message)}; }

SandboxError SandboxError::execution(int error_number) {
  SandboxError error(SandboxErrorKind::Execution, common::os_error_text(error_number));
  // Kept beside the text so callers can test the number; execution_text leaves it at 0.
  error.error_number_ = error_number;
  return error;
}

SandboxError SandboxError::execution_text(std::string text) {
  return {SandboxErrorKind::Execution, std::move(text)};
}

SandboxError SandboxError::timed_out(std::chrono::nanoseconds after) {
  SandboxError error(SandboxErrorKind::TimedOut, {});
  error.duration_ = after;
  return error;
}

SandboxError SandboxError::unsupported() { return {SandboxErrorKind::Unsupported, {}}; }

SandboxError SandboxError::cancelled() { return {SandboxErrorKind::Cancelled, {}}; }

std::string SandboxError::message() const {
  switch (kind_) {
    case SandboxErrorKind::Setup:
      return "sandbox setup: " + detail_;
    case SandboxErrorKind::Execution:
      return "execution: " + detail_;
    case SandboxErrorKind::TimedOut:
      return "command timed out after " + short_duration_text(duration_);
    case SandboxErrorKind::Unsupported:
      return "sandbox not available on this platform";
    case SandboxErrorKind::Cancelled:
      return "command cancelled";
  }
  return {};
}

std::string short_duration_text(std::chrono::nanoseconds duration) {
  // A negative duration is shown as "0ns".
  const std::int64_t nanos = duration.count() < 0 ? 0 : duration.count();
  // The largest unit that fits wins, and the remainder is kept in full, never rounded:
  // 1,500,000,000 ns gives "1.5s" and 999,999,999 ns gives "999.999999ms".
  if (nanos >= 1'000'000'000) return with_fraction(nanos / 1'000'000'000, nanos % 1'000'000'000, 1'000'000'000, "s");
  if (nanos >= 1'000'000) return with_fraction(nanos / 1'000'000, nanos % 1'000'000, 1'000'000, "ms");
  if (nanos >= 1'000) return with_fraction(nanos / 1'000, nanos % 1'000, 1'000, "\u00b5s");
  return fmt::format("{}ns", nanos);
}

}  // namespace tarvo::sandbox
