/*
 * Carries requests to the extension as length-prefixed JSON frames and brings its answers back.
 * Handlers send through the shared NativeWriter, while a single detached thread reads standard
 * input and passes each decoded answer to the PendingTable, where the waiter with that id picks it
 * up. The first failed read or malformed frame ends the reader for good, because nothing in the
 * stream marks where a later frame would start.
 */
#include "browser/host/native_channel.hpp"

#include "browser/bridge/extension_ids.hpp"
#include "common/os_error.hpp"
#include "platform/fd_io.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

namespace tarvo::browser::host {
namespace {

constexpr std::string_view kOriginPrefix = "chrome-extension://";
constexpr std::uint64_t kCancellationGraceMs = 1000;

std::atomic<std::uint64_t> g_cancellations{0};

// read_exact() and write_all() report the end of the stream as 0.
BrowserError io_error(int error) {
  if (error == 0) return BrowserError::io("unexpected end of input");
  return BrowserError::io(common::os_error_text(error));
}


}  // namespace

tl::expected<void, BrowserError> write_native_request(int fd, const NativeRequest& request) {
  const std::string body = encode_native_request(request);
  // Refused before any byte is written, so the channel stays in step for the next request.
  if (body.size() > kNativeWriteLimit) {
    return tl::unexpected(BrowserError::protocol("native request exceeds Chrome's 1 MiB host limit"));
  }
  // Length and body go out as one buffer: a 300-byte body gives a 304-byte frame.
  std::string frame(sizeof(std::uint32_t), '\0');
  const auto length = static_cast<std::uint32_t>(body.size());
  std::memcpy(frame.data(), &length, sizeof length);  // native byte order, as the browser reads it
  frame += body;
  if (auto written = platform::write_all(fd, frame.data(), frame.size()); !written) {
    return tl::unexpected(io_error(written.error()));
  }
  return {};
}

tl::expected<void, BrowserError> NativeWriter::send_native_request(const NativeRequest& request) {
  std::lock_guard lock(mutex_);
  return write_native_request(fd_, request);
}

NativeRequest cancellation_request(const NativeRequest& request) {
  // Numbers start at 1, so the first cancellation of process 4242 has the id "tarvo-4242-1".
  const std::uint64_t number = g_cancellations.fetch_add(1) + 1;
  // Stays null when the params are not an object or have no session_id.
  nlohmann::json session = nullptr;
  if (request.params.is_object()) {
    if (const auto found = request.params.find("session_id"); found != request.params.end()) session = *found;
  }
  nlohmann::json params = {{"request_id", request.id}, {"session_id", std::move(session)}};
  return NativeRequest{"tarvo-" + std::to_string(::getpid()) + "-" + std::to_string(number), "browser.cancel",
                       std::move(params), now_unix_ms() + kCancellationGraceMs,
                       std::string(kBrowserProtocolVersion)};
}

BrowserError run_native_reader(int fd, PendingTable& table) {
  std::vector<char> body;
  for (;;) {
    std::uint32_t length = 0;
    if (auto read = platform::read_exact(fd, &length, sizeof length); !read) return io_error(read.error());
    // Checked before the resize, as a corrupt prefix could otherwise ask for nearly 4 GiB. Exactly
    // 67108864 bytes still pass.
    if (length == 0 || length > kNativeReadLimit) {
      return BrowserError::protocol("invalid native message length " + std::to_string(length));
    }
    body.resize(length);
    if (auto read = platform::read_exact(fd, body.data(), body.size()); !read) return io_error(read.error());
    auto answer = decode_relayed_response(std::string_view(body.data(), body.size()));
    if (!answer) return answer.error();
    table.deliver(std::move(*answer));
  }
}

tl::expected<void, BrowserError> start_native_reader(std::shared_ptr<PendingTable> table,
                                                     std::function<void(const BrowserError&)> on_end) {
  try {
    std::thread reader([table = std::move(table), on_end = std::move(on_end)] {
      // "tarvo-browser-native-reader", cut to the 15 bytes a thread name holds.
      pthread_setname_np(pthread_self(), "tarvo-browser-n");
      on_end(run_native_reader(STDIN_FILENO, *table));
    });
    // Nobody joins the thread; its captures keep the table and on_end alive until it finishes.
    reader.detach();
  } catch (const std::system_error& error) {
    // Reached when the thread cannot be created; on_end is not called then.
    return tl::unexpected(BrowserError::io(error.what()));
  }
  return {};
}

std::optional<BrowserKind> browser_from_caller_origin(const std::vector<std::string>& arguments) {
  for (std::string_view argument : arguments) {
    while (argument.ends_with('/')) argument.remove_suffix(1);
    if (!argument.starts_with(kOriginPrefix)) continue;
    const std::string_view id = argument.substr(kOriginPrefix.size());
    for (const auto& extension : kConfiguredExtensions) {
      if (id == extension.id) return extension.browser;
    }
  }
  return std::nullopt;
}

}  // namespace tarvo::browser::host
