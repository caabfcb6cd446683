/*
 * Joins the channels and threads of a started process into one session and takes them apart again.
 * One forwarder thread per output stream copies chunks into a bounded channel for the consumer,
 * and another thread waits for the exit code, records it in shared state and sends it on. Teardown
 * kills the process first, then closes the forwarders' channels so that their threads can be
 * joined, and detaches the writer and exit threads, which may still be waiting on the process.
 */
#include "platform/pty/process_session.hpp"

namespace tarvo::platform {

namespace {

// Copies one output stream into its session channel, waiting while the
// channel is full, until the stream ends, the consumer goes or the session
// is terminated.
void forward(std::shared_ptr<common::Receiver<ByteChunk>> subscription,
             std::shared_ptr<common::Sender<ByteChunk>> chunks) {
  while (auto chunk = subscription->recv()) {
    if (!chunks->send(std::move(*chunk))) break;
  }
  // Stops the producer too when the consumer went first.
  subscription->close();
}

}  // namespace

// Reports success even if the inner terminate fails or there is nothing to terminate.
tl::expected<void, std::string> SessionTerminator::kill() {
  if (inner_) (void)inner_->terminate();
  return {};
}

tl::expected<void, std::string> SessionTerminator::interrupt() {
  if (!interrupt_supported_) return tl::unexpected(std::string(kInterruptUnsupported));
  if (inner_) (void)inner_->terminate();
  return {};
}

tl::expected<void, std::string> ProcessSessionHandle::interrupt() {
  // The lock is held through the call, so a concurrent kill cannot take the terminator away
  // midway. After a kill it is gone, and an interrupt reports that it is unsupported.
  std::lock_guard lock(terminator_mutex_);
  if (!terminator_) return tl::unexpected(std::string(kInterruptUnsupported));
  return terminator_->interrupt();
}

ProcessSession spawn_process_session_tasks(ProcessSessionParts parts) {
  // Worked out before the terminator is moved out of parts below; a session on a tty gets false
  // even when it has a terminator.
  const bool interrupt_supported = parts.terminator != nullptr && !parts.tty;
  std::unique_ptr<ProcessSessionHandle> handle(new ProcessSessionHandle());
  auto [stdout_tx, stdout_rx] = common::bounded_channel<ByteChunk>(kSessionChunkCapacity);
  auto [stderr_tx, stderr_rx] = common::bounded_channel<ByteChunk>(kSessionChunkCapacity);

  auto start_forwarder = [&](common::Receiver<ByteChunk> subscription, common::Sender<ByteChunk> chunks) {
    auto source = std::make_shared<common::Receiver<ByteChunk>>(std::move(subscription));
    auto sink = std::make_shared<common::Sender<ByteChunk>>(std::move(chunks));
    handle->forwarders_.push_back({source, sink});
    // The thread takes the last strong reference to the sink, while the handle's link to it is
    // weak. The sender therefore goes when the forwarder ends, and the consumer sees the end of
    // the stream.
    handle->forwarder_threads_.emplace_back(forward, source, std::move(sink));
  };
  start_forwarder(std::move(parts.stdout_subscription), std::move(stdout_tx));
  if (parts.stderr_subscription) {
    start_forwarder(std::move(*parts.stderr_subscription), std::move(stderr_tx));
  } else {
    // With no stderr stream the sender is dropped at once, so a reader of stderr sees an ended
    // channel instead of waiting.
    auto released = std::move(stderr_tx);
  }

  handle->writer_ = std::move(parts.writer_task);
  auto [exit_tx, exit_rx] = common::bounded_channel<std::int32_t>(1);
  // The thread captures the shared state, not the handle, because it may be detached and outlive
  // it. A channel that ends without a code yields -1.
  handle->exit_waiter_.emplace(
      [state = handle->state_, receiver = std::move(parts.exit_code_receiver), sender = std::move(exit_tx)]() mutable {
        const std::int32_t code = receiver.recv().value_or(-1);
        { auto released = std::move(receiver); }
        state->exited.store(true);
        {
          std::lock_guard lock(state->mutex);
          state->exit_code = code;
        }
        (void)sender.send(code);
      });
  handle->stdin_.emplace(std::move(parts.stdin_sender));
  handle->terminator_ = std::make_unique<SessionTerminator>(std::move(parts.terminator), interrupt_supported);
  handle->size_controller_ = std::move(parts.size_controller);
  return ProcessSession{std::move(handle), std::move(stdout_rx), std::move(stderr_rx), std::move(exit_rx)};
}

void close_process_stdin(ProcessSessionHandle& handle) {
  // Declared before the lock so that it is destroyed after the unlock: dropping the sender then
  // happens outside the mutex. Copies given out by process_stdin_sender stay usable.
  std::optional<common::Sender<ByteChunk>> sender;
  std::lock_guard lock(handle.stdin_mutex_);
  sender.swap(handle.stdin_);
}

common::Sender<ByteChunk> process_stdin_sender(ProcessSessionHandle& handle) {
  std::lock_guard lock(handle.stdin_mutex_);
  if (handle.stdin_) return *handle.stdin_;
  // Once stdin is closed the caller still gets a sender, but one whose receiver is closed, so no
  // special case is needed.
  auto [sender, receiver] = common::bounded_channel<ByteChunk>(1);
  receiver.close();
  return sender;
}

void kill_process_session(ProcessSessionHandle& handle) {
  // Swapped out under the lock and used outside it, so only the first of several calls kills.
  std::unique_ptr<SessionTerminator> terminator;
  {
    std::lock_guard lock(handle.terminator_mutex_);
    terminator.swap(handle.terminator_);
  }
  if (terminator) (void)terminator->kill();
}

void terminate_process_session(ProcessSessionHandle& handle) {
  kill_process_session(handle);
  for (auto& link : handle.forwarders_) {
    // A forwarder may be blocked receiving or sending, so both of its channels are closed. The
    // weak link is empty when that forwarder has already finished.
    link.subscription->close();
    if (auto chunks = link.chunks.lock()) chunks->close();
  }
  std::optional<std::thread> writer;
  {
    std::lock_guard lock(handle.writer_mutex_);
    writer.swap(handle.writer_);
  }
  // A writer blocked in a write to the process cannot be stopped; it ends
  // with the process.
  if (writer && writer->joinable()) writer->detach();
  std::optional<std::thread> exit_waiter;
  {
    std::lock_guard lock(handle.exit_waiter_mutex_);
    exit_waiter.swap(handle.exit_waiter_);
  }
  // Joining could block until the process is gone, so the thread is left to finish by itself.
  if (exit_waiter && exit_waiter->joinable()) exit_waiter->detach();
}

ProcessSessionHandle::~ProcessSessionHandle() {
  // Must come before the joins, since a forwarder with open channels could wait forever. A session
  // already terminated by hand goes through it again without effect on the threads.
  terminate_process_session(*this);
  for (auto& thread : forwarder_threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace tarvo::platform
