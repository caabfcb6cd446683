/*
 * Opens the three stores a setup run changes, and holds two small helpers for the run's steps:
 * reading a POSIX id out of a SID, and a stopping point for tests.
 */
#include "shell-runtime/setup/run/setup_machine.hpp"

#include <csignal>
#include <cstdlib>

namespace tarvo::shell_runtime {

tl::expected<SetupMachine, SetupError> open_setup_machine() {
  SetupMachine machine;
  auto accounts = platform::account_store();
  if (!accounts) return tl::unexpected(SetupError::with_context("open the sandbox accounts", SetupError(accounts.error())));
  auto filter = platform::packet_filter();
  if (!filter) return tl::unexpected(SetupError::with_context("open the packet filter", SetupError(filter.error())));
  auto folders = platform::folder_access();
  if (!folders) return tl::unexpected(SetupError::with_context("open the folder ACLs", SetupError(folders.error())));
  // The machine is filled only once all three have opened, so a caller gets either a complete one
  // or an error that says which failed.
  machine.accounts = std::move(*accounts);
  machine.packet_filter = std::move(*filter);
  machine.folders = std::move(*folders);
  return machine;
}

// "S-1-22-1-1000" gives 1000. Both prefixes are nine characters long, and the result does not tell
// a uid from a gid, so a caller that cares must check the prefix itself.
std::optional<std::uint32_t> posix_id_of_sid(std::string_view sid) {
  if (!sid.starts_with("S-1-22-1-") && !sid.starts_with("S-1-22-2-")) return std::nullopt;
  const auto digits = sid.substr(9);
  // Ten digits are enough for the largest 32-bit id and cannot overflow the 64-bit sum; 4294967296
  // passes here and is refused by the range check below.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

void stop_here_for_test(std::string_view point) {
#ifdef TARVO_BUILT_FOR_TESTS
  const char* stop = std::getenv("TARVO_SHELL_SETUP_TEST_STOP");
  if (stop != nullptr && point == stop) std::raise(SIGSTOP);
#else
  (void)point;
#endif
}

}  // namespace tarvo::shell_runtime
