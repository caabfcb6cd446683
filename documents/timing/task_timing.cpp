/*
 * Records the timing of one turn as JSON lines in a folder of its own, while the turn carries on
 * if that folder or file cannot be made or written. Opening a log returns a handle that must be
 * finished with an outcome; dropping it unfinished ends the turn as aborted. A thread makes a log
 * current through a scope object, after which marks, rounds and message ids reach it without being
 * passed the log. Events go through one writer that runs under the log's state lock, which keeps
 * sequence numbers and lines in the same order.
 */
#include "documents/timing/task_timing.hpp"

#include "account/task_diagnostics.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/logging.hpp"
#include "common/os_error.hpp"
#include "documents/timing/timing_heartbeat.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <system_error>

namespace tarvo::documents {
namespace {

constexpr std::string_view kLogTarget = "tarvo::assistant::task_timing";
// Only the initial reservation for a line; a longer event makes the string grow.
constexpr std::size_t kLineCapacity = 128;

std::atomic<uint64_t> open_counter{0};

// The thread's current log and round. Both empty on a fresh thread.
thread_local std::shared_ptr<TaskTimingLog> current_log;
// Stays 0 while the thread has no log, since task_timing_set_round ignores calls then.
thread_local uint64_t current_round = 0;

// Joins start time, process id and a per-process counter, as in 1700000000000-4321-0. The counter
// separates turns that one process opens in the same millisecond, and the process id separates
// processes sharing a logs folder.
std::string new_trace_id(uint64_t started_at_ms) {
  return std::to_string(started_at_ms) + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(open_counter.fetch_add(1));
}

// The turn folder with its events file, or nothing when any step fails.
std::optional<std::pair<std::filesystem::path, EventsFile>> create_turn_folder(
    const std::filesystem::path& logs_folder, const std::string& trace_id) {
  std::error_code error;
  std::filesystem::create_directories(logs_folder, error);
  if (error) return std::nullopt;
  auto folder = logs_folder / trace_id;
  // Succeeds even if the folder already exists; a reused trace id is caught by the exclusive file
  // creation below.
  std::filesystem::create_directories(folder, error);
  if (error) return std::nullopt;
  auto file = EventsFile::create_new(folder / kEventsFileName);
  if (!file) return std::nullopt;
  return std::make_pair(std::move(folder), std::move(*file));
}

}  // namespace

// Closes the descriptor it already owns before taking the other's, and leaves -1 behind so that
// the moved-from object closes nothing.
EventsFile& EventsFile::operator=(EventsFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

EventsFile::~EventsFile() {
  if (fd_ >= 0) ::close(fd_);
}

tl::expected<EventsFile, std::string> EventsFile::create_new(const std::filesystem::path& path) {
  // O_EXCL makes an existing file an error, so an earlier turn's events are neither truncated nor
  // appended to. O_CLOEXEC keeps the descriptor out of programs started with exec.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return tl::unexpected(common::os_error_text(errno));
  return EventsFile(fd);
}

// One write may accept only part of the bytes, so the loop drops what was taken and sends the
// rest. A signal interruption is retried. After any other error, the start of the data may already
// be in the file.
tl::expected<void, std::string> EventsFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(common::os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

TaskTimingLog::TaskTimingLog(std::string trace_id, std::chrono::steady_clock::time_point start,
                             uint64_t started_at_ms, std::shared_ptr<TimingClock> clock,
                             DiagnosticsSink submit_diagnostics)
    : trace_id(std::move(trace_id)),
      start(start),
      started_at_ms(started_at_ms),
      clock(std::move(clock)),
      submit_diagnostics(std::move(submit_diagnostics)) {}

// The turn this handle still owns is ended as aborted before it is replaced. The source is marked
// finished, so its destructor does not end the turn that has moved here.
TaskTimingHandle& TaskTimingHandle::operator=(TaskTimingHandle&& other) noexcept {
  if (this != &other) {
    if (!finished_ && log_) task_timing_finish_turn(*log_, kOutcomeAborted);
    log_ = std::move(other.log_);
    finished_ = std::exchange(other.finished_, true);
  }
  return *this;
}

TaskTimingHandle::~TaskTimingHandle() {
  if (!finished_ && log_) task_timing_finish_turn(*log_, kOutcomeAborted);
}

// The first outcome wins: later calls return at once, and the destructor then has nothing to do.
// The flag is set only after the turn has been ended.
void TaskTimingHandle::finish(std::string_view outcome) {
  if (finished_ || !log_) return;
  task_timing_finish_turn(*log_, outcome);
  finished_ = true;
}

void TaskTimingHandle::finish(std::string_view outcome,
                              const std::function<void(std::function<void()>)>& write_later) {
  if (finished_ || !log_) return;
  task_timing_finish_turn(*log_, outcome, write_later);
  finished_ = true;
}

// Must run on the thread that made the scope, because it restores that thread's variables. Nested
// scopes must end in reverse order, or an outer log would be replaced by an inner one.
TaskTimingScope::~TaskTimingScope() {
  if (!active_) return;
  current_log = std::move(previous_log_);
  current_round = previous_round_;
}

TaskTimingHandle task_timing_open(const std::optional<std::filesystem::path>& logs_folder, std::string_view source,
                                  std::optional<int64_t> conversation_id, std::optional<std::string> model,
                                  TaskTimingOptions options) {
  auto clock = options.clock ? std::move(options.clock) : system_timing_clock();
  auto submit = options.submit_diagnostics ? std::move(options.submit_diagnostics)
                                           : DiagnosticsSink(account::submit_turn_diagnostics);
  // Wall time dates the turn and goes into its trace id; the monotonic reading is the zero point
  // for elapsed times, so a change of the system clock does not distort them.
  const uint64_t started_at_ms = wall_ms(clock->wall_now());
  const auto start = clock->monotonic_now();
  std::string trace_id = new_trace_id(started_at_ms);

  std::optional<std::pair<std::filesystem::path, EventsFile>> turn_folder;
  // With no logs folder, or when creating the turn folder fails, the log still exists and counts
  // events, but it has no file and gets no heartbeat.
  if (logs_folder) {
    turn_folder = create_turn_folder(*logs_folder, trace_id);
    if (!turn_folder) {
      common::logger(kLogTarget)->warn("Task timing log could not be opened; execution will continue");
    }
  }

  nlohmann::json context = nlohmann::json::object();
  context["conversation_id"] = conversation_id ? nlohmann::json(*conversation_id) : nlohmann::json(nullptr);
  context["model"] = model ? nlohmann::json(std::move(*model)) : nlohmann::json(nullptr);
  context["source"] = std::string(source);

  auto log = std::make_shared<TaskTimingLog>(std::move(trace_id), start, started_at_ms, clock, std::move(submit));
  std::optional<common::Receiver<HeartbeatStop>> heartbeat_receiver;
  {
    // This block must end before the code below runs: task_timing_folder takes the same lock
    // again.
    auto guard = log->state.lock_ignoring_poison();  // nobody else has seen the log yet
    TaskTimingState& state = *guard;
    state.context = context;
    if (turn_folder) {
      state.folder = std::move(turn_folder->first);
      state.events_file = std::move(turn_folder->second);
    }
    // The new log is not yet current on any thread, so this event's round is null.
    task_timing_write_event(*log, state, "turn.start", context);
    if (state.folder) {
      auto [sender, receiver] = common::unbounded_channel<HeartbeatStop>();
      // The sender stays in the shared state, while the receiver is carried out of the locked
      // block to start the heartbeat.
      state.heartbeat_stop = std::move(sender);
      heartbeat_receiver = std::move(receiver);
    }
  }
  if (heartbeat_receiver) {
    start_task_timing_heartbeat(std::move(*heartbeat_receiver), log, clock, options.heartbeat_period);
    common::logger(kLogTarget)
        ->info("Task timing log started trace_id={} path={}", log->trace_id, task_timing_folder(*log)->string());
  }
  return TaskTimingHandle(std::move(log));
}

void task_timing_turn_context(TaskTimingLog& log, int64_t conversation_id, std::string_view model, bool streaming) {
  auto guard = log.state.lock();
  if (!guard) return;
  TaskTimingState& state = **guard;
  // The stored context is updated even after the turn has finished; only the event is held back
  // then.
  state.context["conversation_id"] = conversation_id;
  state.context["model"] = std::string(model);
  if (state.finished) return;
  nlohmann::json data = nlohmann::json::object();
  data["conversation_id"] = conversation_id;
  data["model"] = std::string(model);
  data["streaming"] = streaming;
  task_timing_write_event(log, state, "turn.context", data);
}

std::optional<std::filesystem::path> task_timing_folder(TaskTimingLog& log) {
  // The path is copied out while the temporary guard still holds the lock, so callers must not
  // hold it themselves.
  return (*log.state.lock_ignoring_poison()).folder;
}

// The caller must hold the lock on log.state and pass the state it guards. This function does not
// test finished, so callers that must stay silent after the end check it first.
void task_timing_write_event(TaskTimingLog& log, TaskTimingState& state, std::string_view event,
                             const nlohmann::json& data) {
  // Counted before the file test, so event_count also covers events of a log that has no file.
  const uint64_t seq = ++state.event_count;
  if (!state.events_file) return;
  nlohmann::json line = nlohmann::json::object();
  line["data"] = data;
  line["elapsed_ms"] = elapsed_ms(log.start, log.clock->monotonic_now());
  line["event"] = std::string(event);
  // The round belongs to the calling thread, so it is used only if this log is that thread's
  // current one; otherwise a round from another turn could be recorded here.
  line["round"] = current_log.get() == &log ? nlohmann::json(current_round) : nlohmann::json(nullptr);
  line["schema_version"] = kTaskTimingSchemaVersion;
  line["seq"] = seq;
  line["timestamp_ms"] = wall_ms(log.clock->wall_now());
  line["trace_id"] = log.trace_id;

  tl::expected<void, std::string> written;
  // An exception while building or writing the line becomes an ordinary write error, so it does
  // not reach the code being timed.
  try {
    std::string buffer;
    buffer.reserve(kLineCapacity);
    buffer += common::write_json(line);
    buffer += '\n';
    written = state.events_file->write_all(buffer);
  } catch (const std::exception& error) {
    written = tl::unexpected(std::string(error.what()));
  }
  // Only the first failure is logged; later events still try to write.
  if (!written && !state.write_failed) {
    state.write_failed = true;
    common::logger(kLogTarget)->warn("Task timing log write failed; execution will continue trace_id={}",
                                     log.trace_id);
  }
}

void task_timing_event(TaskTimingLog& log, std::string_view event, const nlohmann::json& data) {
  auto guard = log.state.lock();
  if (!guard || (**guard).finished) return;
  task_timing_write_event(log, **guard, event, data);
}

TaskTimingScope task_timing_set_current(std::shared_ptr<TaskTimingLog> log) {
  // The exchanges install the new log with round 0 and hand the old pair to the scope, whose
  // destructor puts it back. A null log detaches the thread for the scope's lifetime.
  TaskTimingScope scope(std::exchange(current_log, std::move(log)), std::exchange(current_round, 0));
  return scope;
}

void task_timing_set_round(uint64_t round) {
  if (current_log) current_round = round;
}

std::shared_ptr<TaskTimingLog> task_timing_current_log() { return current_log; }

uint64_t task_timing_current_round() { return current_round; }

void task_timing_mark(std::string_view event, const nlohmann::json& data) {
  if (current_log) task_timing_event(*current_log, event, data);
}

void task_timing_message_persisted(std::string_view role, int64_t message_id) {
  if (role != "user" && role != "assistant") return;
  if (!current_log) return;
  auto guard = current_log->state.lock();
  if (!guard) return;
  TaskTimingState& state = **guard;
  // The key comes from the role, such as user_message_id, so a later message of the same role
  // replaces the earlier id.
  state.context[std::string(role) + "_message_id"] = message_id;
  if (state.finished) return;
  nlohmann::json data = nlohmann::json::object();
  data["message_id"] = message_id;
  data["role"] = std::string(role);
  task_timing_write_event(*current_log, state, "message.persisted", data);
}

// With a current log, time is measured from that log's start on its own clock and fallback_start
// is ignored.
uint64_t turn_elapsed(std::chrono::steady_clock::time_point fallback_start) {
  if (current_log) return elapsed_ms(current_log->start, current_log->clock->monotonic_now());
  return elapsed_ms(fallback_start, std::chrono::steady_clock::now());
}

}  // namespace tarvo::documents
