/*
 * Serves one client connection: reads a line, checks its secret, forwards the request to the
 * extension and blocks until the answer or the deadline. The PendingTable links this thread to the
 * reader thread that receives the answer. Refusals, send failures and missed deadlines become
 * ordinary responses to the client, whereas failures of the client's own socket are only logged.
 */
#include "browser/host/pipe_request.hpp"

#include "common/logging/logging.hpp"
#include "common/text/unicode.hpp"
#include "platform/fd_io.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvo::browser::host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kLongestWaitMs = 65'000;
constexpr std::uint64_t kWaitGraceMs = 250;
constexpr std::size_t kReadChunk = 8192;

std::shared_ptr<spdlog::logger> log() { return common::logger("tarvo_browser::host"); }

// The wait for an answer: the time left to the deadline (at least 1 ms, at
// most 65 s) and a grace of 250 ms for the answer on its way.
std::chrono::milliseconds reply_wait(std::uint64_t deadline_ms) {
  const std::uint64_t now = now_unix_ms();
  const std::uint64_t remaining = deadline_ms > now ? deadline_ms - now : 0;
  // A deadline 2000 ms ahead waits 2250 ms, one already past 251 ms, and one far off at most 65250
  // ms.
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(remaining, 1, kLongestWaitMs) + kWaitGraceMs);
}

// Same length, then every byte compared without stopping at the first
// difference.
bool secrets_match(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  // Collects differing bits from all positions, so the time taken does not tell how many leading
  // bytes were right.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

// The request line: up to and including the first line feed, at most one
// byte over the limit, within the wait. Empty when the client closed first.
tl::expected<std::string, BrowserError> read_request_line(int fd) {
  // One deadline covers the whole line; a client sending a byte at a time does not extend it.
  const auto deadline = Clock::now() + kRequestLineWait;
  std::string line;
  char chunk[kReadChunk];
  while (line.size() <= kRequestLineLimit) {
    // Worked out anew on each pass, so an interrupted poll resumes with only the time that
    // remains.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return tl::unexpected(BrowserError::timeout("initial pipe request timed out"));
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return tl::unexpected(BrowserError::io(std::strerror(errno)));
    if (ready == 0) return tl::unexpected(BrowserError::timeout("initial pipe request timed out"));
    // The one byte of room beyond the limit lets an oversized line be told from one that just
    // fits.
    const std::size_t room = std::min(sizeof chunk, kRequestLineLimit + 1 - line.size());
    // Peek first so that nothing after the line feed is taken from the socket.
    const ssize_t seen = ::recv(fd, chunk, room, MSG_PEEK);
    if (seen < 0 && errno == EINTR) continue;
    if (seen < 0) return tl::unexpected(BrowserError::io(std::strerror(errno)));
    // A client that closes midway leaves a partial line, which is still returned.
    if (seen == 0) break;
    const auto* end = static_cast<const char*>(std::memchr(chunk, '\n', static_cast<std::size_t>(seen)));
    // With "abc\nxy" peeked, 4 bytes are taken and "xy" stays in the socket.
    const std::size_t take = end ? static_cast<std::size_t>(end - chunk) + 1 : static_cast<std::size_t>(seen);
    const ssize_t got = ::recv(fd, chunk, take, 0);
    if (got < 0) return tl::unexpected(BrowserError::io(std::strerror(errno)));
    line.append(chunk, static_cast<std::size_t>(got));
    if (end) break;
  }
  // Checked on the whole line, because a chunk may end in the middle of a character.
  if (!common::is_valid_utf8(line)) return tl::unexpected(BrowserError::io("stream did not contain valid UTF-8"));
  return line;
}

}  // namespace

BrowserResponse handle_pipe_request(std::string_view line, const std::string& secret, PendingTable& table,
                                    NativeWriter& writer) {
  auto read = read_host_request(line);
  if (!read) return std::move(read).error();
  // Comes before the request is logged, registered or forwarded. Only the client's secret is
  // trimmed, not the expected one.
  if (!secrets_match(common::trim_white_space_view(read->secret), secret)) return unauthorized_response();
  const NativeRequest& request = read->request;
  const std::uint64_t now = now_unix_ms();
  log()->debug("browser request received id={} method={} remaining_ms={}", request.id, request.method,
               request.deadline_ms > now ? request.deadline_ms - now : 0);

  // Registered before sending: the reader thread may receive the answer before the send returns,
  // and would drop it if no slot were there.
  auto slot = table.register_pending(request.id);
  if (auto sent = writer.send_native_request(request); !sent) {
    table.remove_pending(request.id, slot);
    return failed_response(request.id, sent.error().message());
  }
  // No removal is needed on this path, as the delivery already took the entry out.
  if (auto answer = slot->wait_for(reply_wait(request.deadline_ms))) {
    log()->debug("browser response received id={} ok={}", answer->id, answer->ok);
    return std::move(*answer);
  }
  // From here a late answer is dropped. The cancellation is not registered either, so a reply to
  // it is dropped too.
  table.remove_pending(request.id, slot);
  (void)writer.send_native_request(cancellation_request(request));
  return deadline_response(request.id);
}

void handle_pipe_client(platform::OwnedFd connection, const std::string& secret, std::shared_ptr<PendingTable> table,
                        std::shared_ptr<NativeWriter> writer) {
  auto line = read_request_line(connection.fd());
  // A client that connects and closes without sending anything is no failure and is not logged.
  if (line && line->empty()) return;
  tl::expected<void, BrowserError> served;
  if (!line) {
    // The client gets no response line in this case, only the end of the connection.
    served = tl::unexpected(line.error());
  } else {
    const std::string response = encode_browser_response(handle_pipe_request(*line, secret, *table, *writer)) + "\n";
    if (auto written = platform::write_all(connection.fd(), response.data(), response.size()); !written) {
      served = tl::unexpected(BrowserError::io(written.error() == 0 ? "write accepted no bytes" : std::strerror(written.error())));
    }
  }
  if (!served) log()->warn("browser pipe client failed error={}", served.error().message());
}

}  // namespace tarvo::browser::host
