#pragma once

// The native-messaging channel towards the extension, seen from the host:
// frames of a 4-byte native-order length and a JSON body on standard input
// and output, the one writer every request handler shares, the reader thread
// that owns standard input and hands each answer to its waiter, and the rule
// that tells from the program's arguments which browser started the host.

#include "browser/bridge/browser_error.hpp"
#include "browser/bridge/browser_executable.hpp"
#include "browser/bridge/host_records.hpp"
#include "browser/host/pending_table.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::browser::host {

// Bodies from the extension: 1 byte to 64 MiB. Bodies to it: at most 1 MiB.
inline constexpr std::size_t kNativeReadLimit = 64u << 20;
inline constexpr std::size_t kNativeWriteLimit = 1u << 20;

// Writes one frame to `fd`: the body is built whole first so that its size
// is checked before any byte goes out.
tl::expected<void, BrowserError> write_native_request(int fd, const NativeRequest& request);

// Standard output (or `fd`) behind one mutex, held for a whole frame, so
// frames of handlers sending at once never interleave.
class NativeWriter {
 public:
  explicit NativeWriter(int fd) : fd_(fd) {}
  tl::expected<void, BrowserError> send_native_request(const NativeRequest& request);

 private:
  std::mutex mutex_;
  int fd_;
};

// The request telling the extension to stop `request`, whose wait ended
// without an answer; its id takes the next value of the process's counter.
NativeRequest cancellation_request(const NativeRequest& request);

// Reads frames from `fd` until the channel ends, handing each answer to
// `table`; returns why it ended.
BrowserError run_native_reader(int fd, PendingTable& table);

// Starts the reader thread "tarvo-browser-native-reader" over standard
// input; when the channel ends it calls `on_end` with the reason (which ends
// the process).
tl::expected<void, BrowserError> start_native_reader(std::shared_ptr<PendingTable> table,
                                                     std::function<void(const BrowserError&)> on_end);

// The browser whose configured extension origin is among the arguments
// (the first one that matches decides); none when no argument matches.
std::optional<BrowserKind> browser_from_caller_origin(const std::vector<std::string>& arguments);

}  // namespace tarvo::browser::host
