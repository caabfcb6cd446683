#include "platform/confinement/syscall_filter.hpp"

#include "common/os_error.hpp"

#include <seccomp.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tarvo::platform {

namespace {

struct FilterRelease {
  void operator()(scmp_filter_ctx filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterRelease>;

tl::unexpected<std::string> filter_error(const char* step, int negative_error) {
  return tl::unexpected(std::string(step) + ": " + common::os_error_text(-negative_error));
}

tl::expected<OwnedFd, std::string> build_command_filter() {
  Filter context(seccomp_init(SCMP_ACT_ALLOW));
  if (!context) return tl::unexpected(std::string("seccomp_init failed"));
  const scmp_filter_ctx filter = context.get();
  // A call through another table of the same machine would otherwise meet
  // the filter's answer for a foreign architecture, a kill.
#if defined(__x86_64__)
  for (const std::uint32_t table : {SCMP_ARCH_X86, SCMP_ARCH_X32}) {
    if (const int added = seccomp_arch_add(filter, table); added != 0 && added != -EEXIST) {
      return filter_error("seccomp_arch_add", added);
    }
  }
#endif
  const int refused[] = {SCMP_SYS(keyctl),        SCMP_SYS(add_key),         SCMP_SYS(request_key),
                         SCMP_SYS(userfaultfd),   SCMP_SYS(perf_event_open), SCMP_SYS(init_module),
                         SCMP_SYS(finit_module),  SCMP_SYS(delete_module),   SCMP_SYS(kexec_load),
                         SCMP_SYS(kexec_file_load)};
  for (const int call : refused) {
    const int added = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0);
    // A call one of the tables lacks cannot be made through it.
    if (added != 0 && added != -EDOM) return filter_error("seccomp_rule_add", added);
  }
  // The kernel reads an ioctl's request as 32 bits: the upper half of the
  // register must not let the same request past.
  for (const unsigned long request : {static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX)}) {
    const int added = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ioctl), 1,
                                       SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, request));
    if (added != 0) return filter_error("seccomp_rule_add", added);
  }
  return sealed_filter_program(filter, "tarvo-command-filter");
}

}  // namespace

tl::expected<OwnedFd, std::string> sealed_filter_program(void* filter, const char* name) {
  OwnedFd program(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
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

tl::expected<OwnedFd, std::string> command_syscall_filter() {
  static const auto program = build_command_filter();
  if (!program) return tl::unexpected(program.error());
  // A new open of the sealed file has an offset of its own: bwrap reading
  // one launch's copy to its end leaves every other at the start.
  const std::string own = "/proc/self/fd/" + std::to_string(program->fd());
  OwnedFd copy(::open(own.c_str(), O_RDONLY | O_CLOEXEC));
  if (!copy.is_open()) return tl::unexpected("open the command filter: " + common::os_error_text(errno));
  return copy;
}

}  // namespace tarvo::platform
