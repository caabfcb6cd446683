// Feeds arbitrary bytes to the browser host's native-messaging reader as
// the stream from the extension: frames are read and delivered until the
// channel ends.

#include "browser/host/native_channel.hpp"
#include "browser/host/pending_table.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("native-messages", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) == static_cast<ssize_t>(size) && ::lseek(fd, 0, SEEK_SET) == 0) {
    tarvo::browser::host::PendingTable table;
    // One waiter, so an answer to it is handed over, not dropped.
    const auto waiting = table.register_pending("1");
    (void)tarvo::browser::host::run_native_reader(fd, table);
    table.remove_pending("1", waiting);
  }
  ::close(fd);
  return 0;
}
