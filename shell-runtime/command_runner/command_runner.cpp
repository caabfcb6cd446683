#include "shell-runtime/command_runner/command_runner.hpp"

#include "common/concurrency/channel.hpp"
#include "common/logging/logging.hpp"
#include "common/text/base64.hpp"
#include "platform/confinement/bubblewrap.hpp"
#include "platform/confinement/kept_look_channel.hpp"
#include "platform/confinement/repository_guard.hpp"
#include "platform/fd_io.hpp"
#include "platform/pty/pseudo_console.hpp"
#include "platform/unix_socket.hpp"
#include "protocol/writable_folders.hpp"
#include "shell-runtime/command_runner/command_guard.hpp"
#include "shell-runtime/command_runner/sandbox_init.hpp"
#include "shell-runtime/command_runner/spawn_view.hpp"
#include "shell-runtime/records/runner_message_codec.hpp"
#include "shell-runtime/setup_records/setup_payloads.hpp"
#include "shell-runtime/runner_io/runner_frames.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::shell_runtime {

namespace {

using platform::OwnedFd;

constexpr std::size_t kReadSize = 8192;
// Chunks of standard input waiting for the command.
constexpr std::size_t kStdinQueue = 128;
// The code of a command that its job ended (time limit, terminate, runner gone).
constexpr std::int32_t kTerminatedExitCode = 1;

// Frames to the runner, from several threads, one whole frame at a time.
class ReplyWriter {
 public:
  explicit ReplyWriter(int fd) : fd_(fd) {}
  bool send(RunnerMessage message) {
    std::lock_guard lock(mutex_);
    if (broken_) return false;
    if (!serialize_framed_message(fd_, framed(std::move(message)))) broken_ = true;
    return !broken_;
  }

 private:
  std::mutex mutex_;
  int fd_;
  bool broken_ = false;
};

void fail(ReplyWriter& reply, ErrorStage stage, std::string message) {
  (void)reply.send(ErrorPayload{std::move(message), stage, std::nullopt});
}

tl::expected<OwnedFd, std::string> connect(const std::filesystem::path& path, std::string_view label) {
  auto connected = platform::connect_unix_socket(path);
  if (!connected) return tl::unexpected("connect " + std::string(label) + ": " + connected.error());
  if (!*connected) return tl::unexpected("connect " + std::string(label) + ": nobody listens at " + path.string());
  return std::move(**connected);
}

struct Pipe {
  OwnedFd read;
  OwnedFd write;
};

tl::expected<Pipe, std::string> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return tl::unexpected(std::string("pipe: ") + std::strerror(errno));
  return Pipe{OwnedFd(ends[0]), OwnedFd(ends[1])};
}

// The command's side of its streams, and ours.
struct Streams {
  OwnedFd input;             // we write
  OwnedFd output;            // we read: stdout, or the terminal
  OwnedFd error;             // we read: stderr (none on a terminal)
  OwnedFd terminal_control;  // resizes
  platform::ConfinedStdio child;
  std::vector<OwnedFd> child_ends;
};

tl::expected<Streams, std::string> make_streams(const SpawnRequest& request) {
  Streams streams;
  if (request.tty) {
    auto pty = platform::open_pseudo_console_pty({24, 80});
    if (!pty) return tl::unexpected(pty.error());
    const int terminal = pty->terminal.fd();
    streams.child = {terminal, terminal, terminal, terminal};
    streams.input = std::move(pty->writer);
    streams.output = std::move(pty->reader);
    streams.terminal_control = OwnedFd(::fcntl(streams.input.fd(), F_DUPFD_CLOEXEC, 0));
    streams.child_ends.push_back(std::move(pty->terminal));
    return streams;
  }
  auto output = make_pipe();
  auto error = make_pipe();
  if (!output || !error) return tl::unexpected(!output ? output.error() : error.error());
  if (request.stdin_open) {
    auto input = make_pipe();
    if (!input) return tl::unexpected(input.error());
    streams.child.input = input->read.fd();
    streams.input = std::move(input->write);
    streams.child_ends.push_back(std::move(input->read));
  } else {
    OwnedFd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!nothing.is_open()) return tl::unexpected(std::string("open /dev/null: ") + std::strerror(errno));
    streams.child.input = nothing.fd();
    streams.child_ends.push_back(std::move(nothing));
  }
  streams.child.output = output->write.fd();
  streams.child.error = error->write.fd();
  streams.output = std::move(output->read);
  streams.error = std::move(error->read);
  streams.child_ends.push_back(std::move(output->write));
  streams.child_ends.push_back(std::move(error->write));
  return streams;
}

// What a program says of a write past its file size limit (EFBIG).
constexpr std::string_view kFileTooLarge = "File too large";

// Copies one of the command's streams into output frames until it ends,
// noting in `too_large` whether a program said a write went past its file
// size limit.
void pump(int fd, OutputStream stream, ReplyWriter& reply, std::atomic<bool>& too_large) {
  std::uint8_t buffer[kReadSize];
  // The end of the last read, for the words split between two reads.
  std::string tail;
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    tail.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
    if (tail.find(kFileTooLarge) != std::string::npos) too_large = true;
    if (tail.size() > kFileTooLarge.size()) tail.erase(0, tail.size() - kFileTooLarge.size());
    OutputPayload output{common::base64_encode(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got))),
                         stream};
    if (!reply.send(std::move(output))) return;
  }
}

enum class Ending {
  kExited,
  kTimedOut,
  // Repository metadata came to be where the view keeps it absent.
  kMetadataMade,
};

// Waits for bwrap, at most until `deadline` when there is one, and while it
// runs for what `guard` takes: at once from its watch, and by a walk of the
// roots each time `interaction` says the runner brought the command input
// or asked for a look (a long-running session is walked after each
// exchange, not only at its end). Each look asked for (`looks_asked`) that
// took nothing is answered with LookedOver; one that took something ends
// the command, and the end is the answer (none are answered while the
// command is being ended: `looks_asked` is null then).
Ending wait_for_end(pid_t pid, std::optional<std::chrono::steady_clock::time_point> deadline,
                    platform::RepositoryGuard* guard, int interaction, std::atomic<std::uint32_t>* looks_asked,
                    ReplyWriter& reply) {
  OwnedFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process.is_open()) return Ending::kExited;
  while (true) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Ending::kTimedOut;
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX));
    }
    pollfd waits[3] = {{process.fd(), POLLIN, 0},
                       {guard != nullptr ? guard->fd() : -1, POLLIN, 0},
                       {interaction, POLLIN, 0}};
    const int ready = ::poll(waits, 3, wait_ms);
    if (ready < 0 && errno != EINTR) return Ending::kExited;
    if (ready <= 0) continue;
    if (waits[1].revents != 0 && guard->take_arrivals() > 0) return Ending::kMetadataMade;
    if (waits[2].revents != 0) {
      // Taken before the walk: a look asked for while it runs is answered
      // by the next one.
      const std::uint32_t asked = looks_asked != nullptr ? looks_asked->exchange(0) : 0;
      std::uint64_t count = 0;
      (void)!::read(interaction, &count, sizeof count);
      if (guard != nullptr) {
        const std::size_t before = guard->taken().size();
        guard->sweep(true);
        if (guard->taken().size() > before) return Ending::kMetadataMade;
      }
      if (asked > 0) (void)reply.send(LookedOver{});
    }
    if (waits[0].revents != 0) return Ending::kExited;
  }
}

// A line of the runner's own on the command's error stream.
void tell(ReplyWriter& reply, const std::string& text) {
  (void)reply.send(OutputPayload{
      common::base64_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
      OutputStream::kStderr});
}

// The namespace's processes, seen from outside: those whose PID namespace
// is that of `init`.
std::size_t namespace_processes(pid_t init) {
  const auto namespace_of = [](const std::string& pid) {
    char target[64] = {};
    const ssize_t got = ::readlink(("/proc/" + pid + "/ns/pid").c_str(), target, sizeof target - 1);
    return got > 0 ? std::string(target, static_cast<std::size_t>(got)) : std::string();
  };
  const std::string wanted = namespace_of(std::to_string(init));
  if (wanted.empty()) return 0;
  std::size_t count = 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") == std::string::npos && namespace_of(name) == wanted) ++count;
  }
  ::closedir(proc);
  return count;
}

// What the command is told when it ended at its time limit with all the
// processes it may have: most likely it started processes without end.
std::string process_limit_text() {
  return "\nThe command reached its limit of " + std::to_string(kSandboxProcessLimit) +
         " processes and was ended at its time limit.\n";
}

std::string file_bound_text() {
  return fmt::format(
      "tarvo: a write past a file's size limit is refused with \"{}\": the sandbox allows {} GiB a file\n",
      kFileTooLarge, kSandboxFileBytes >> 30);
}

// The runner's own program, which the sandbox starts as the command's
// first process. Launches started together on a new home each place the
// copy, so the file this runner was started from may have been replaced by
// an equal one since: the link then names it "<path> (deleted)", and the
// copy now at that path is the one to bind.
std::filesystem::path own_program() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  static constexpr std::string_view kReplaced = " (deleted)";
  std::string text = program.native();
  if (text.ends_with(kReplaced)) text.resize(text.size() - kReplaced.size());
  return text;
}

}  // namespace

int run_command_runner(const std::filesystem::path& pipe_in, const std::filesystem::path& pipe_out) {
  std::signal(SIGPIPE, SIG_IGN);
  auto requests = connect(pipe_in, "pipe-in");
  if (!requests) {
    std::fprintf(stderr, "tarvo-command-runner: %s\n", requests.error().c_str());
    return 1;
  }
  auto replies = connect(pipe_out, "pipe-out");
  if (!replies) {
    std::fprintf(stderr, "tarvo-command-runner: %s\n", replies.error().c_str());
    return 1;
  }
  ReplyWriter reply(replies->fd());

  // The desktop's channel of the guard's kept look comes with the request.
  OwnedFd kept_channel;
  auto first = parse_framed_message_with(requests->fd(), kept_channel);
  std::optional<platform::KeptLook> kept;
  if (platform::is_kept_look_channel(kept_channel.fd())) kept = platform::receive_kept_look(kept_channel.fd(), false);
  if (!first || !*first) {
    fail(reply, ErrorStage::kReadSpawnRequest, first ? "runner pipe closed before spawn_request" : first.error());
    return 1;
  }
  const auto* held = std::get_if<std::shared_ptr<const SpawnRequest>>(&(*first)->message);
  if (held == nullptr || *held == nullptr) {
    fail(reply, ErrorStage::kReadSpawnRequest,
         "expected spawn_request from runner, got " + describe_runner_message((*first)->message));
    return 1;
  }
  const SpawnRequest& request = **held;

  if (::geteuid() == 0) {
    fail(reply, ErrorStage::kSpawnChild, std::string(kNeverAsRoot));
    return 1;
  }
  auto view = compile_spawn_view(request, own_environment());
  if (!view) {
    fail(reply, ErrorStage::kSpawnChild, view.error());
    return 1;
  }
  view->init = own_program();
  view->init_arguments = sandbox_init_arguments(kSandboxProcessLimit);
  auto streams = make_streams(request);
  if (!streams) {
    platform::tidy_after_confined(*view);
    fail(reply, ErrorStage::kSpawnChild, streams.error());
    return 1;
  }
  std::vector<std::string> watch_texts;
  auto guard = guard_view(*view, watch_texts, kept);
  const std::size_t told_unwatched = watch_texts.size();
  const auto started = std::chrono::steady_clock::now();
  auto process =
      platform::start_confined(*view, request.command, streams->child, view->share_network, guard ? &*guard : nullptr);
  streams->child_ends.clear();
  if (!process) {
    platform::tidy_after_confined(*view);
    fail(reply, ErrorStage::kSpawnChild, process.error());
    return 1;
  }
  if (!reply.send(SpawnReady{static_cast<std::uint32_t>(process->child_pid)})) {
    platform::kill_confined(*process);
    ::waitpid(process->bwrap_pid, nullptr, 0);
    platform::tidy_after_confined(*view);
    // Nobody takes the texts now; the log has them.
    if (guard) (void)finish_guard(*guard, 0);
    return 1;
  }

  for (const auto& text : watch_texts) tell(reply, text);

  std::atomic<bool> ended_by_job{false};
  std::mutex kill_mutex;
  bool reaped = false;
  auto end_job = [&] {
    std::lock_guard lock(kill_mutex);
    ended_by_job = true;
    if (!reaped) platform::kill_confined(*process);
  };

  std::atomic<bool> file_too_large{false};
  std::thread output_pump(pump, streams->output.fd(), OutputStream::kStdout, std::ref(reply), std::ref(file_too_large));
  std::thread error_pump;
  if (streams->error.is_open()) {
    error_pump =
        std::thread(pump, streams->error.fd(), OutputStream::kStderr, std::ref(reply), std::ref(file_too_large));
  }

  auto [stdin_sender, stdin_receiver] = common::bounded_channel<std::vector<std::uint8_t>>(kStdinQueue);
  std::thread stdin_writer([&, receiver = std::move(stdin_receiver)]() mutable {
    bool last_was_cr = false;
    while (auto chunk = receiver.recv()) {
      const auto bytes = request.tty ? platform::normalize_console_input(last_was_cr, *chunk) : std::move(*chunk);
      if (!platform::write_all(streams->input.fd(), bytes.data(), bytes.size())) break;
    }
    if (!request.tty) streams->input.reset();
  });

  OwnedFd interaction(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::atomic<std::uint32_t> looks_asked{0};
  std::thread input_reader([&, sender = std::optional(std::move(stdin_sender))]() mutable {
    while (true) {
      auto frame = parse_framed_message(requests->fd());
      if (!frame || !*frame) break;
      const RunnerMessage& message = (*frame)->message;
      if (const auto* input = std::get_if<StdinPayload>(&message)) {
        auto bytes = common::base64_decode(input->data_b64);
        if (bytes && !bytes->empty() && sender) (void)sender->send(std::move(*bytes));
        const std::uint64_t one = 1;
        (void)!::write(interaction.fd(), &one, sizeof one);
      } else if (std::holds_alternative<LookOver>(message)) {
        looks_asked.fetch_add(1);
        const std::uint64_t one = 1;
        (void)!::write(interaction.fd(), &one, sizeof one);
      } else if (std::holds_alternative<CloseStdin>(message)) {
        sender.reset();
      } else if (const auto* size = std::get_if<ResizePayload>(&message)) {
        if (streams->terminal_control.is_open()) {
          (void)platform::resize_pseudo_console(streams->terminal_control.fd(), {size->rows, size->cols});
        }
      } else if (std::holds_alternative<Terminate>(message)) {
        end_job();
      }
    }
    // The runner is gone or its socket is closed: nobody is left to take
    // the command's output.
    end_job();
  });

  // The reader of "-in" may wait behind input the command does not take;
  // the runner going away must end the command all the same.
  OwnedFd stop_watch(::eventfd(0, EFD_CLOEXEC));
  std::thread runner_watch([&] {
    pollfd waits[2] = {{requests->fd(), POLLRDHUP, 0}, {stop_watch.fd(), POLLIN, 0}};
    while (::poll(waits, 2, -1) < 0 && errno == EINTR) {
    }
    if (waits[1].revents == 0) end_job();
  });

  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (request.timeout_ms) deadline = started + std::chrono::milliseconds(*request.timeout_ms);
  bool timed_out = false;
  bool metadata_made = false;
  // Watched until the whole sandbox has ended: what the command makes while
  // it is being ended is taken at once too.
  while (true) {
    const Ending ending = wait_for_end(process->bwrap_pid, deadline, guard ? &*guard : nullptr, interaction.fd(),
                                       metadata_made ? nullptr : &looks_asked, reply);
    if (ending == Ending::kExited) break;
    if (ending == Ending::kMetadataMade) {
      metadata_made = true;
      end_job();
      continue;
    }
    timed_out = true;
    deadline.reset();
    // Counted before the end: the limit leaves its mark only while the
    // processes are there.
    const bool at_limit = namespace_processes(process->child_pid) + 8 >= kSandboxProcessLimit;
    end_job();
    if (at_limit) tell(reply, process_limit_text());
  }
  int status = 0;
  while (::waitpid(process->bwrap_pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(kill_mutex);
    reaped = true;
  }
  output_pump.join();
  if (error_pump.joinable()) error_pump.join();
  // The namespace has ended with its first process: nothing of the command
  // can make anything again while this looks over the roots and removes
  // what it took.
  platform::tidy_after_confined(*view);
  // Read as the user's disk otherwise: the bound is the sandbox's.
  if (file_too_large) tell(reply, file_bound_text());
  if (guard) {
    for (const auto& text : finish_guard(*guard, told_unwatched)) tell(reply, text);
  }
  const bool metadata_taken = metadata_made || (guard && !guard->taken().empty());
  // What the guard knew goes back to the desktop for the next command on
  // these roots before the end is told: the desktop looks for it then. A
  // look no guard took up goes back as it came.
  if (guard) kept = guard->keep();
  if (kept) (void)platform::send_kept_look(kept_channel.fd(), *kept);

  std::int32_t exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (timed_out || ended_by_job) exit_code = kTerminatedExitCode;
  // What the command made there is gone: it did not do what it set out to.
  if (exit_code == 0 && metadata_taken) exit_code = 1;
  (void)reply.send(ExitPayload{exit_code, timed_out});

  const std::uint64_t one = 1;
  (void)!::write(stop_watch.fd(), &one, sizeof one);
  runner_watch.join();
  ::shutdown(requests->fd(), SHUT_RDWR);
  input_reader.join();
  stdin_writer.join();
  return 0;
}

}  // namespace tarvo::shell_runtime
