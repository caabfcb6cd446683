/*
 * Fetches the update feed in a separate process of lower priority, with a JSON request and a JSON
 * answer over a socket pair. The starting side spawns the program, sends the request, closes its
 * writing half, reads the answer to its end and then reaps the process. The started side finds its
 * channel through an environment variable, reads the request, does the network fetch, answers and
 * exits. Neither message has a length prefix: the end of the stream marks its end, so the order in
 * which descriptors are closed matters. A feed is accepted only from a process that exited with
 * status 0.
 */
#include "desktop/update/update_check_process.hpp"

#include "common/json/json_member.hpp"
#include "common/json/json_reader.hpp"
#include "common/os_error.hpp"
#include "common/text/base64.hpp"
#include "platform/owned_fd.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/spawn_setup.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tarvo::desktop {

namespace {

using Clock = std::chrono::steady_clock;
using platform::OwnedFd;

// The descriptor the check's process finds its channel on.
constexpr int kChannelDescriptor = 3;
// A failure the answer carries is a line of the log, never longer.
constexpr std::size_t kAnswerErrorLimit = 4096;
// The highest niceness Linux has; the raised value is capped to it.
constexpr int kLowestPriority = 19;

tl::unexpected<std::string> failed(std::string why) { return tl::unexpected(std::move(why)); }

tl::unexpected<std::string> malformed_answer(std::string_view why) {
  return failed(fmt::format("the update check's answer is not one: {}", why));
}

// ---------------------------------------------------------------- the request

struct CheckRequest {
  std::string endpoint;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<UpdateTestTransport> test_transport;
};

// All three members are written, null where there is no value, because read_request demands
// exactly three. A limit of 1500 ms without a test transport gives "timeout_ms":1500 and
// "test_transport":null.
std::string write_request(const CheckRequest& request) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["endpoint"] = request.endpoint;
  json["timeout_ms"] = request.timeout ? nlohmann::ordered_json(request.timeout->count()) : nullptr;
  json["test_transport"] = nullptr;
  if (request.test_transport) {
    // The JSON library turns a list of pairs that begin with strings into an object, not an array.
    json["test_transport"] = {{"connect_to", request.test_transport->connect_to},
                              {"ca_file", request.test_transport->ca_file}};
  }
  return json.dump();
}

// Null stands for a missing member and for one of another type alike, so callers need a single
// test.
const nlohmann::json* string_member(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* found = common::json_member(object, name);
  return found != nullptr && found->is_string() ? found : nullptr;
}

tl::expected<CheckRequest, std::string> read_request(std::string_view text) {
  auto invalid = [](std::string_view why) { return failed(fmt::format("the update check's request is not one: {}", why)); };
  auto parsed = common::parse_json(text);
  if (!parsed) return invalid(parsed.error().message());
  const nlohmann::json& json = *parsed;
  // Exactly three members, with each of the three names required below, means that an unknown
  // member is refused as well.
  if (!json.is_object() || json.size() != 3) return invalid("not an object of three members");
  const nlohmann::json* endpoint = string_member(json, "endpoint");
  const nlohmann::json* timeout = common::json_member(json, "timeout_ms");
  const nlohmann::json* test = common::json_member(json, "test_transport");
  if (endpoint == nullptr || timeout == nullptr || test == nullptr) return invalid("a member is missing");

  CheckRequest request{.endpoint = endpoint->get<std::string>(), .timeout = std::nullopt, .test_transport = std::nullopt};
  if (!timeout->is_null()) {
    // Negative and fractional numbers do not parse as unsigned and are refused here. The upper
    // bound, INT_MAX milliseconds, is a little under 25 days.
    if (!timeout->is_number_unsigned() || timeout->get<std::uint64_t>() > INT_MAX) return invalid("a bad time-out");
    request.timeout = std::chrono::milliseconds(timeout->get<std::uint64_t>());
  }
  if (!test->is_null()) {
#ifndef TARVO_BUILT_FOR_TESTS
    // Only a build with tests connects the update host anywhere but itself.
    return invalid("a test transport, which only a build with tests takes");
#else
    const nlohmann::json* connect_to = test->is_object() ? string_member(*test, "connect_to") : nullptr;
    const nlohmann::json* ca_file = test->is_object() ? string_member(*test, "ca_file") : nullptr;
    if (connect_to == nullptr || ca_file == nullptr || test->size() != 2) return invalid("a bad test transport");
    request.test_transport =
        UpdateTestTransport{.connect_to = connect_to->get<std::string>(), .ca_file = ca_file->get<std::string>()};
#endif
  }
  return request;
}

// ---------------------------------------------------------------- the answer

std::string write_answer(const tl::expected<std::string, std::string>& body) {
  nlohmann::json json = nlohmann::json::object();
  if (body) {
    // JSON strings hold Unicode text, while a feed may be any bytes; base64 carries them
    // unchanged.
    json["feed"] = common::base64_encode(*body);
  } else {
    json["error"] = body.error();
  }
  // An error text may hold bytes that are not UTF-8. The replace handler writes U+FFFD for them,
  // where the default handler would throw and leave the other side without an answer.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---------------------------------------------------------------- the channel

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which would end
    // the process by default. A send may take only part of the bytes, so the loop goes on with the
    // rest.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// How read_to_end stopped. Only Ended means that the output holds the whole message; after the
// others it may hold a part.
enum class Reading { Ended, TooLarge, Overdue, Failed };

// No deadline.
constexpr Clock::time_point kNever = Clock::time_point::max();

// Everything the other side writes until it closes its end, at most `limit`
// bytes, before `deadline`.
Reading read_to_end(int fd, std::size_t limit, Clock::time_point deadline, std::string& out) {
  char buffer[16384];
  for (;;) {
    int wait_ms = -1;
    if (deadline != kNever) {
      // Rounded up, so 0.4 ms left still waits 1 ms; rounding down would give 0 and report Overdue
      // before the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Reading::Overdue;
      wait_ms = static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
    }
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&watched, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Reading::Failed;
    if (ready == 0) continue;  // the deadline is checked above
    // poll also returns when the peer has hung up, even though only POLLIN was asked for; read
    // then gives 0 and the message is complete.
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Reading::Failed;
    if (got == 0) return Reading::Ended;
    // The output must start no longer than the limit, or this subtraction would wrap. With a limit
    // of 100 and 90 bytes held, 10 more fit and 11 are TooLarge.
    if (static_cast<std::size_t>(got) > limit - out.size()) return Reading::TooLarge;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// ---------------------------------------------------------------- the process

// Started from a thread of its own whose niceness is raised first: the
// process takes the niceness of the thread that starts it, and the caller's
// thread keeps its own.
int spawn_check_process(const std::filesystem::path& program, int channel, pid_t& pid) {
  platform::SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 is not close-on-exec, so it survives into the new program, while both
  // ends of the socket pair were opened to close there.
  posix_spawn_file_actions_adddup2(&setup.actions, channel, kChannelDescriptor);
  // Nothing else of this program's stays open in it.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, kChannelDescriptor + 1);
  // A process group of its own is what lets CheckProcess::kill signal the negated pid and reach
  // the process's helpers without touching this program.
  setup.restore_signals(POSIX_SPAWN_SETPGROUP);
  const std::vector<std::string> environment = platform::child_environment(
      {{.name = std::string(kUpdateCheckChannelVariable), .value = std::to_string(kChannelDescriptor)}});
  platform::ExecVectors vectors(program, {}, environment);
  // Kept when no thread can be created, so the caller sees an error number and does not use a pid
  // that was never set.
  int result = EAGAIN;
  try {
    // Joined at once: the captured references stay valid, and pid and result are written before
    // they are read.
    std::thread([&] {
      const auto self = static_cast<id_t>(::gettid());
      // -1 is a valid niceness as well as getpriority's failure value, so only a cleared errno
      // tells them apart. If the niceness cannot be read or raised, the process still starts with
      // the one it has.
      errno = 0;
      const int niceness = ::getpriority(PRIO_PROCESS, self);
      if (errno == 0) (void)::setpriority(PRIO_PROCESS, self, std::min(niceness + kUpdateCheckNiceness, kLowestPriority));
      result = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, vectors.argv.data(),
                             vectors.envp.data());
    }).join();
  } catch (const std::system_error&) {
    // No thread: the process was not started.
  }
  return result;
}

// The started process, reaped on every way out: one still running when its
// owner is done with it is killed with its group.
class CheckProcess {
 public:
  explicit CheckProcess(pid_t pid) : pid_(pid) {}
  CheckProcess(const CheckProcess&) = delete;
  CheckProcess& operator=(const CheckProcess&) = delete;
  ~CheckProcess() { (void)kill(); }

  // The wait status once it has ended, killed when it has not by `deadline`.
  std::optional<int> wait_until(Clock::time_point deadline) {
    for (;;) {
      int status = 0;
      const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        // Once reaped, the pid may be given to another process. Forgetting it makes the
        // destructor's kill do nothing.
        pid_ = -1;
        return status;
      }
      if (ended < 0 && errno != EINTR) return kill();
      if (deadline != kNever && Clock::now() >= deadline) return kill();
      // waitpid takes no time limit, so the end is polled for; an exit is noticed about 2 ms late
      // at worst on an idle system.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Kills the group and reaps the process; none, as it did not end by itself.
  std::optional<int> kill() {
    // Makes a second call harmless. It also keeps a zero pid from the signal below, where 0 would
    // mean the caller's own group.
    if (pid_ <= 0) return std::nullopt;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // This wait has no deadline, as SIGKILL cannot be caught or ignored; without it the ended
    // process would stay as a zombie.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return std::nullopt;
  }

 private:
  pid_t pid_;
};

}  // namespace

tl::expected<std::string, std::string> fetch_update_feed_apart(const Updater& updater) {
  const auto started = Clock::now();
  // Counted from before the spawn, and later than the fetch's own limit by the allowance, so a
  // fetch that runs out of time can still report that itself. Without a limit nothing here gives
  // up.
  const Clock::time_point deadline = updater.timeout ? started + *updater.timeout + kUpdateCheckEndAllowance : kNever;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return failed("the update check could not start: " + common::os_error_text(errno));
  }
  OwnedFd ours(ends[0]);
  OwnedFd theirs(ends[1]);
  pid_t pid = -1;
  if (const int error = spawn_check_process(updater.config.check_program, theirs.fd(), pid); error != 0) {
    return failed("the update check could not start: " + common::os_error_text(error));
  }
  // While this process held a copy of the other end open, reading the answer would never reach the
  // end of the stream.
  theirs.reset();
  CheckProcess process(pid);

  CheckRequest request{.endpoint = updater.config.endpoint,
                       .timeout = std::nullopt,
                       .test_transport = updater.config.test_transport};
  if (updater.timeout) {
    // The time spent on starting comes off the limit: 20000 ms with 30 ms spent is sent as 19970.
    // At least 1 is sent, since read_request refuses a negative number.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    request.timeout = std::max(std::chrono::milliseconds(1), *updater.timeout - spent);
  }
  // A process that is gone already is reported by its end below.
  (void)send_all(ours.fd(), write_request(request));
  ::shutdown(ours.fd(), SHUT_WR);

  // The shutdown above ends the other side's read, which has no deadline; without it each side
  // would wait for the other.
  std::string answer;
  // Each return from here on destroys the CheckProcess, which kills and reaps a process still
  // running.
  switch (read_to_end(ours.fd(), kUpdateCheckAnswerLimit, deadline, answer)) {
    case Reading::Ended:
      break;
    case Reading::TooLarge:
      return failed(fmt::format("the update check's answer is larger than {} bytes", kUpdateCheckAnswerLimit));
    case Reading::Overdue:
      return failed("the update check did not finish in time");
    case Reading::Failed:
      return failed("the update check's answer could not be read: " + common::os_error_text(errno));
  }
  // The end of the stream shows only that the channel was closed; the exit status decides whether
  // the answer counts. The same deadline covers both waits.
  const std::optional<int> status = process.wait_until(deadline);
  if (!status) return failed("the update check did not finish in time");
  if (WIFSIGNALED(*status)) return failed(fmt::format("the update check ended by signal {}", WTERMSIG(*status)));
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return failed(fmt::format("the update check ended with status {}", WEXITSTATUS(*status)));
  }
  return read_update_check_answer(answer);
}

tl::expected<std::string, std::string> read_update_check_answer(std::string_view text) {
  if (text.size() > kUpdateCheckAnswerLimit) return malformed_answer("too large");
  auto parsed = common::parse_json(text);
  if (!parsed) return malformed_answer(parsed.error().message());
  const nlohmann::json& json = *parsed;
  if (!json.is_object() || json.size() != 1) return malformed_answer("not an object of one member");
  const auto member = json.begin();
  if (!member->is_string()) return malformed_answer("not text");
  const std::string& value = member->get_ref<const std::string&>();
  // A failure carried by the answer becomes this function's own failure, so callers handle a
  // failed fetch and a malformed answer alike.
  if (member.key() == "error") {
    if (value.empty() || value.size() > kAnswerErrorLimit) return malformed_answer("a bad failure");
    return failed(value);
  }
  if (member.key() != "feed") return malformed_answer("neither a feed nor a failure");
  auto decoded = common::base64_decode(value);
  if (!decoded) return malformed_answer(decoded.error());
  // The first size test was on the encoded text, and four base64 characters hold up to three
  // bytes, so the feed's own limit needs a test after decoding.
  if (decoded->size() > kUpdateFeedLimit) return malformed_answer("a feed over the limit");
  return std::string(decoded->begin(), decoded->end());
}

// Returns only when the variable is not set. Otherwise the process ends here: 0 once the answer is
// sent, even one that carries a failure, 1 when sending fails, and 2 when there is no usable
// channel.
void serve_update_check_if_asked() {
  const char* named = std::getenv(std::string(kUpdateCheckChannelVariable).c_str());
  if (named == nullptr) return;
  struct stat channel{};
  // The variable alone is not enough: it must name the expected descriptor, and that descriptor
  // must be an open socket.
  if (std::string_view(named) != std::to_string(kChannelDescriptor) || ::fstat(kChannelDescriptor, &channel) != 0 ||
      !S_ISSOCK(channel.st_mode)) {
    std::fprintf(stderr, "tarvo: %s names no update check channel\n", kUpdateCheckChannelVariable.data());
    // _exit does not flush stdio, so the message is pushed out first.
    std::fflush(stderr);
    ::_exit(2);
  }
  std::string text;
  // Starts as a failure, so a request that is too large or unreadable is still answered with a
  // reason.
  tl::expected<std::string, std::string> body = failed("the update check's request could not be read");
  if (read_to_end(kChannelDescriptor, kUpdateCheckRequestLimit, kNever, text) == Reading::Ended) {
    // A request that does not parse skips the fetch, and its error text becomes the answer.
    body = read_request(text).and_then([](const CheckRequest& request) {
      const UpdateFetch fetch{
          .url = request.endpoint,
          .accept = "application/json",
          .timeout = request.timeout,
          .body_limit = kUpdateFeedLimit,
      };
      return fetch_update_resource(fetch, configure_update_client({}), request.test_transport);
    });
  }
  // The process ends here, before anything else of the program starts, and
  // leaves what it set up to the system.
  ::_exit(send_all(kChannelDescriptor, write_answer(body)) ? 0 : 1);
}

}  // namespace tarvo::desktop
