// Feeds arbitrary bytes to the reader of what the kernel queues for the
// folders marked, as if a read had given them; checks every change told
// is one a caller can take as it is: a name that is one entry, a key for
// every change but an overflow, and only the bits the reader tells.

#include "platform/confinement/folder_marks.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include <sys/inotify.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t kTold = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY |
                                  IN_ATTRIB | IN_ISDIR;
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  (void)tarvo::platform::tell_folder_changes(
      bytes, [](std::string_view key, std::uint32_t mask, std::string_view name) {
        if (mask == IN_Q_OVERFLOW) {
          if (!key.empty() || !name.empty()) std::abort();
          return;
        }
        if (key.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
            name.find('\0') != std::string_view::npos) {
          std::abort();
        }
        if (mask == IN_IGNORED) {
          if (!name.empty()) std::abort();
          return;
        }
        if (mask == 0 || (mask & ~kTold) != 0 || mask == IN_ISDIR) std::abort();
      });
  return 0;
}
