#pragma once

// The machine state one setup run changes: accounts, packet filter and
// folder access lists, each the machine's own when the run is root and a
// model in the user's state folder otherwise.

#include "platform/accounts/accounts.hpp"
#include "platform/acl/folder_acl.hpp"
#include "platform/netfilter/netfilter.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"

#include <tl/expected.hpp>

#include <memory>
#include <string_view>

namespace tarvo::shell_runtime {

// The sandbox accounts' group.
inline constexpr std::string_view kSandboxGroup = "tarvo-sandbox";

struct SetupMachine {
  std::unique_ptr<platform::AccountStore> accounts;
  std::unique_ptr<platform::PacketFilter> packet_filter;
  std::unique_ptr<platform::FolderAccess> folders;
};

tl::expected<SetupMachine, SetupError> open_setup_machine();

// The uid or gid in an identifier "S-1-22-1-<uid>" or "S-1-22-2-<gid>".
std::optional<std::uint32_t> posix_id_of_sid(std::string_view sid);

// In a build with tests, stops this process (SIGSTOP) when
// TARVO_SHELL_SETUP_TEST_STOP names `point`: tests kill it there to see what
// a kill at that moment leaves behind. Any other build reads no variable.
void stop_here_for_test(std::string_view point);

}  // namespace tarvo::shell_runtime
