/*
 * Hands out the body's bytes from the chunk received last and waits on the network only when that
 * chunk is used up. The reader carries the chunk, the position in it, the statistics and the end
 * and failure flags, which the waits update and the destructor writes to the timing stage. Reading
 * the whole body as text is a loop over the same chunk reads, with a size limit and a repair of
 * bad UTF-8 on top.
 */
#include "assistant/stream/response_body_reader.hpp"

#include "assistant/model/background_cancel.hpp"
#include "common/text/unicode.hpp"
#include "cua/client/kernel/kernel_registry.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace tarvo::assistant {
namespace {

// Rounds down, so 1.9999 ms gives 1999; a negative duration gives 0 instead of wrapping to a huge
// unsigned number.
std::uint64_t whole_microseconds(std::chrono::steady_clock::duration elapsed) {
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

// Called after each wait, also one that ended in an error or at the deadline, so the totals cover
// time that brought no bytes.
void count_wait(ResponseBodyReader& reader, std::chrono::steady_clock::time_point started) {
  const auto waited = whole_microseconds(std::chrono::steady_clock::now() - started);
  reader.network_wait_us += waited;
  reader.max_chunk_wait_us = std::max(reader.max_chunk_wait_us, waited);
}

}  // namespace

// The braces are evaluated from left to right, so the detail is read before `error` is moved from.
BodyReadError BodyReadError::failed(ChatError error) {
  return {Kind::kFailed, error.detail(), std::move(error)};
}

BodyReadError BodyReadError::failed(std::string text) { return {Kind::kFailed, std::move(text), std::nullopt}; }


// Takes over the response in the middle of its body: a chunk partly read, its position and the
// counts so far all carry on, so no byte is lost or counted twice.
ResponseBodyReader::ResponseBodyReader(ModelResponse from)
    : response(std::move(from.response)),
      client(std::move(from.client)),
      chunk(std::move(from.chunk)),
      position(from.chunk_position),
      received_bytes(from.bytes_received),
      chunks(from.chunks_received),
      network_wait_us(from.wait_total_us),
      max_chunk_wait_us(from.wait_longest_us),
      transport_eof(from.ended),
      read_failed(from.failed),
      status_check_deadline(from.status_check_due),
      body_stage(std::move(from.body_stage)) {}

ResponseBodyReader::~ResponseBodyReader() { finish_response_body_stage(*this); }

// Returns after one copy and does not try to fill `destination`: a chunk of 10000 bytes read into
// 8192 gives 8192, then 1808. The stop flag is looked at first, so a stopped turn gets no more
// bytes even if some are already here.
tl::expected<std::size_t, BodyReadError> read_body_chunk(ResponseBodyReader& reader, std::span<char> destination) {
  if (destination.empty()) return 0;
  if (reader.cancelled()) return tl::unexpected(BodyReadError::failed(ChatError::Cancelled{}));
  for (;;) {
    if (reader.position < reader.chunk.size()) {
      const std::size_t count = std::min(destination.size(), reader.chunk.size() - reader.position);
      std::memcpy(destination.data(), reader.chunk.data() + reader.position, count);
      reader.position += count;
      return count;
    }
    if (reader.transport_eof) return 0;

    const auto started = std::chrono::steady_clock::now();
    const auto watch = cancel_watch_with_deadline(reader.client.cancellation, reader.status_check_deadline);
    auto next = wait_for_cancel_flag(reader.client, reader.response.body, watch.deadline());
    count_wait(reader, started);

    if (!next) {
      reader.read_failed = true;
      return tl::unexpected(BodyReadError::failed(next.error()));
    }
    switch (next->kind) {
      case BodyRead::Kind::kDeadline:
        // The wait reports a stop and a passed deadline in the same way; the watch tells them
        // apart.
        if (watch.poll(std::chrono::steady_clock::now()) == CancelWatchOutcome::kCancelled) {
          reader.read_failed = true;
          return tl::unexpected(BodyReadError::failed(ChatError::Cancelled{}));
        }
        // `read_failed` stays false here, as the body is intact and the caller may read on after
        // its status check.
        return tl::unexpected(BodyReadError::timed_out());
      case BodyRead::Kind::kChunk:
        if (!next->bytes.empty() && reader.received_bytes == 0) {
          documents::task_timing_mark("http.first_body_byte", nlohmann::json::object());
        }
        reader.received_bytes += next->bytes.size();
        reader.chunks += 1;
        reader.chunk = std::move(next->bytes);
        reader.position = 0;
        // Back to the loop instead of returning, since an empty chunk would otherwise give 0 and
        // read as the end of the body.
        break;
      case BodyRead::Kind::kEnd:
        reader.transport_eof = true;
        return 0;
    }
  }
}

tl::expected<std::string, ChatError> read_response_body_text(ResponseBodyReader reader) {
  std::string bytes;
  std::array<char, 8192> buffer{};
  std::optional<BodyReadError> failure;
  // One byte past the limit tells a body that is too long from one that
  // fits exactly.
  while (bytes.size() <= kBodyTextLimit) {
    // Never asks for more than one byte past the limit: after 128 full reads of 8192 bytes the
    // text is exactly 1048576 long, and the last read asks for a single byte.
    const std::size_t room = kBodyTextLimit + 1 - bytes.size();
    auto read = read_body_chunk(reader, std::span<char>(buffer.data(), std::min(buffer.size(), room)));
    if (!read) {
      failure = read.error();
      break;
    }
    if (*read == 0) break;
    bytes.append(buffer.data(), *read);
  }
  const bool cut = bytes.size() > kBodyTextLimit;
  // Cutting between characters keeps the cut itself from adding a U+FFFD below.
  if (cut) bytes.resize(common::utf8_prefix_length(bytes, kBodyTextLimit));
  // The bodies read here are error answers: a stray byte in one (a Latin-1
  // message) must not hide the status, the code or the wait they carry, so
  // it reads as U+FFFD, as it does in a stream line.
  if (!common::is_valid_utf8(bytes)) bytes = common::lossy_utf8(bytes);
  // A failure gives up the text read so far; the caller gets the whole text, a cut one or an
  // error.
  if (failure) {
    if (reader.cancelled()) return tl::unexpected(ChatError(ChatError::Cancelled{}));
    return tl::unexpected(stream_read_error(failure->io_error()));
  }
  if (cut) bytes += kBodyCutMark;
  return bytes;
}

void finish_response_body_stage(ResponseBodyReader& reader) {
  // A stop outranks a read error, since a stopped wait sets `read_failed` too. The waits are kept
  // in microseconds and divided only here, so many short ones still add up.
  const char* outcome = reader.cancelled() ? "cancelled" : reader.read_failed ? "read_error" : "ok";
  reader.body_stage.finish(outcome, {{"received_bytes", reader.received_bytes},
                                     {"chunks", reader.chunks},
                                     {"network_wait_ms", reader.network_wait_us / 1000},
                                     {"max_chunk_wait_ms", reader.max_chunk_wait_us / 1000},
                                     {"transport_eof", reader.transport_eof}});
}

void release_cua_kernel_on_cancel(const cua_client::CuaCallContext& context) {
  if (!context.cancellation.stop_requested()) return;
  // Null when the registry was not created, and then there is no kernel to give up.
  cua_client::CuaKernelRegistry* registry = cua_client::cua_kernel_registry_if_created();
  if (registry == nullptr) return;
  registry->remove(context.kernel_key);
}

}  // namespace tarvo::assistant
