#include "cua/service/kernel/process_filter.hpp"

#include "common/os_error.hpp"

#include <seccomp.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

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

  platform::OwnedFd program(::memfd_create("tarvo-cua-kernel-filter", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!program.is_open()) return tl::unexpected("memfd_create: " + common::os_error_text(errno));
  if (const int exported = seccomp_export_bpf(filter, program.fd()); exported != 0) {
    return filter_error("seccomp_export_bpf", exported);
  }
  if (::fcntl(program.fd(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0 ||
      ::lseek(program.fd(), 0, SEEK_SET) != 0) {
    return tl::unexpected("seal filter: " + common::os_error_text(errno));
  }
  return program;
}

}  // namespace tarvo::cua::service
