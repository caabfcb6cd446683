#include "cua/service/kernel/process_filter.hpp"

#include "common/os_error.hpp"
#include "platform/confinement/syscall_filter.hpp"

#include <seccomp.h>

#include <sched.h>

#include <cerrno>
#include <memory>

namespace tarvo::cua::service {
namespace {

struct FilterContextRelease {
  void operator()(scmp_filter_ctx context) const { seccomp_release(context); }
};
using FilterContext = std::unique_ptr<void, FilterContextRelease>;

tl::unexpected<std::string> filter_error(const char* step, int negative_error) {
  return tl::unexpected(std::string(step) + ": " + common::os_error_text(-negative_error));
}

}  // namespace

tl::expected<platform::OwnedFd, std::string> kernel_process_filter() {
  FilterContext context(seccomp_init(SCMP_ACT_ALLOW));
  if (!context) return tl::unexpected(std::string("seccomp_init failed"));
  const scmp_filter_ctx filter = context.get();
  int added = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(fork), 0);
  if (added == 0) added = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(vfork), 0);
  if (added == 0) added = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  if (added == 0) {
    added = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                             SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
  }
  if (added != 0) return filter_error("seccomp_rule_add", added);
  return platform::sealed_filter_program(filter, "tarvo-cua-kernel-filter");
}

}  // namespace tarvo::cua::service
