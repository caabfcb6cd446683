// /proc/<pid>/stat and /proc/<pid>/exe, read without following anything
// the process itself could redirect.

#include "platform/process/process_identity.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace tarvo::platform {
namespace {

// Fields after the command name, counted from the state (field 3).
constexpr std::size_t kStartTimeIndexAfterComm = 22 - 3;

constexpr std::size_t kParentIndexAfterComm = 4 - 3;

struct StatRecord {
  char state = '?';
  std::uint32_t parent = 0;
  std::optional<std::uint64_t> start_ticks;
};

// /proc/<pid>/stat: "pid (comm) state ppid ... starttime ...". The command
// name may hold blanks and parentheses, so the fields are counted after its
// last ')'.
std::optional<StatRecord> parse_stat(std::string_view text) {
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  StatRecord record;
  for (std::size_t index = 0; !rest.empty(); ++index) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view field = rest.substr(0, end);
    if (index == 0 && !field.empty()) record.state = field.front();
    if (index == kParentIndexAfterComm) {
      const auto [pointer, error] = std::from_chars(field.data(), field.data() + field.size(), record.parent);
      if (error != std::errc() || pointer != field.data() + field.size()) return std::nullopt;
    }
    if (index == kStartTimeIndexAfterComm) {
      std::uint64_t ticks = 0;
      const auto [pointer, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
      if (error != std::errc() || pointer != field.data() + field.size()) return std::nullopt;
      record.start_ticks = ticks;
      return record;
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

// The whole stat record, or the errno of opening it.
tl::expected<std::string, int> read_stat_file(std::int64_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno);
  std::string text;
  std::array<char, 512> buffer{};
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

}  // namespace

ProcessState read_process_state(std::int64_t pid) {
  if (pid <= 0) return {ProcessPresence::kGone, std::nullopt, 0};
  auto text = read_stat_file(pid);
  if (!text) {
    const bool gone = text.error() == ENOENT || text.error() == ESRCH;
    return {gone ? ProcessPresence::kGone : ProcessPresence::kUnknown, std::nullopt};
  }
  auto record = parse_stat(*text);
  if (!record) return {ProcessPresence::kUnknown, std::nullopt, 0};
  // A zombie has ended; only its exit status is left for its parent.
  if (record->state == 'Z' || record->state == 'X') return {ProcessPresence::kGone, std::nullopt, 0};
  return {ProcessPresence::kRunning, record->start_ticks, record->parent};
}

std::optional<std::uint64_t> process_start_ticks(std::int64_t pid) {
  const ProcessState state = read_process_state(pid);
  if (state.presence != ProcessPresence::kRunning) return std::nullopt;
  return state.start_ticks;
}

std::optional<std::filesystem::path> process_image_path(std::int64_t pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code error;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return std::nullopt;
  return target;
}

std::optional<OwnedFd> open_process_handle(std::int64_t pid) {
  if (pid <= 0) return std::nullopt;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return std::nullopt;
  return OwnedFd(fd);
}

bool process_handle_running(int handle) {
  // A process handle becomes readable once its process has ended.
  pollfd ended{.fd = handle, .events = POLLIN, .revents = 0};
  return ::poll(&ended, 1, 0) == 0;
}

}  // namespace tarvo::platform
