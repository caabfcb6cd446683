/*
 * Asks the kernel for its Landlock ABI and puts the calling thread in a domain that handles no
 * file or network access and scopes only abstract Unix sockets and signals, both through raw
 * system calls.
 */
#include "platform/confinement/landlock.hpp"

#include <cerrno>
#include <cstdint>

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvo::platform {

namespace {

#ifndef __NR_landlock_create_ruleset
constexpr long kCreateRuleset = 444;
constexpr long kRestrictSelf = 446;
#else
constexpr long kCreateRuleset = __NR_landlock_create_ruleset;
constexpr long kRestrictSelf = __NR_landlock_restrict_self;
#endif

constexpr std::uint32_t kCreateRulesetVersion = 1U << 0;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// The ruleset attribute of ABI 6: what the domain handles for files and the
// network (nothing here) and what it scopes.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

}  // namespace

int landlock_abi() {
  const long abi = ::syscall(kCreateRuleset, nullptr, 0, kCreateRulesetVersion);
  // Any error counts as no Landlock, so callers compare one number.
  return abi < 0 ? 0 : static_cast<int>(abi);
}

tl::expected<void, int> scope_abstract_sockets_and_signals() {
  const RulesetAttr attr{0, 0, kScopeAbstractUnixSocket | kScopeSignal};
  const long ruleset = ::syscall(kCreateRuleset, &attr, sizeof attr, 0);
  if (ruleset < 0) return tl::unexpected(errno);
  // Without privileges a thread may restrict itself only once no_new_privs is set, so prctl comes
  // first and its failure skips the restriction.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::syscall(kRestrictSelf, ruleset, 0) != 0) {
    // Kept now, because close() may overwrite errno.
    const int error = errno;
    ::close(static_cast<int>(ruleset));
    return tl::unexpected(error);
  }
  ::close(static_cast<int>(ruleset));
  return {};
}

}  // namespace tarvo::platform
