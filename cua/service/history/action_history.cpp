/*
 * Turns one finished call into a JSON object and appends it as a line to a file named after the
 * local day. A request name is first mapped to its recorded name, and a call whose method stays
 * empty yields no entry. The path then runs from building the entry, through a fresh read of the
 * settings that decides whether to record, to an append under an exclusive file lock. The writer
 * carries the folder, the session id and the last settings read from call to call. It has to be
 * opened before anything is recorded, because opening makes the folder that the append relies on.
 */
#include "cua/service/history/action_history.hpp"

#include "common/os_error.hpp"
#include "platform/session/known_folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>

namespace tarvo::cua::service {

namespace {

constexpr std::string_view kSegmentsFolder = "segments";

struct MethodName {
  std::string_view request;
  std::string_view recorded;
};

// Each accepted spelling needs its own row, since the lookup compares exactly and case matters.
// The recorded name is not always the snake_case form of the request: "resolveApp" is written as
// "resolve". The array's size follows from the rows.
constexpr std::array kRecordedMethods = {
    MethodName{"listApps", "list_apps"},
    MethodName{"list_apps", "list_apps"},
    MethodName{"resolveApp", "resolve"},
    MethodName{"resolve", "resolve"},
    MethodName{"getAppState", "get_app_state"},
    MethodName{"get_app_state", "get_app_state"},
    MethodName{"presentApp", "present_app"},
    MethodName{"present_app", "present_app"},
    MethodName{"click", "click"},
    MethodName{"drag", "drag"},
    MethodName{"scroll", "scroll"},
    MethodName{"pressKey", "press_key"},
    MethodName{"press_key", "press_key"},
    MethodName{"typeText", "type_text"},
    MethodName{"type_text", "type_text"},
    MethodName{"paste", "paste"},
    MethodName{"setValue", "set_value"},
    MethodName{"set_value", "set_value"},
    MethodName{"selectText", "select_text"},
    MethodName{"select_text", "select_text"},
    MethodName{"performSecondaryAction", "perform_secondary_action"},
    MethodName{"perform_secondary_action", "perform_secondary_action"},
    MethodName{"mutate_and_observe", "mutate_and_observe"},
    MethodName{"ping", "ping"},
    MethodName{"permissions", "permissions"},
    MethodName{"request_permissions", "request_permissions"},
    MethodName{"request_screen_recording", "request_screen_recording"},
    MethodName{"capture_display", "capture_display"},
};

// The camelCase member when present, else the snake_case one; a present
// camelCase member that is no unsigned 32-bit integer leaves the count out
// rather than falling back.
std::optional<std::uint32_t> unsigned_member(const nlohmann::json& params, const char* camel, const char* snake) {
  auto member = params.find(camel);
  if (member == params.end()) member = params.find(snake);
  if (member == params.end() || !member->is_number_integer()) return std::nullopt;
  // nlohmann::json stores integers as either signed or unsigned, so both forms are range-checked
  // before the narrowing cast. 4294967295 is kept, 4294967296 and -1 are left out, and 2.0 never
  // gets here because it is a float.
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }
  const auto value = member->get<std::int64_t>();
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Accepts a full word or its first letter in any ASCII case, so "U" and "Up" both give "up", while
// " up" gives nothing. The result views a string literal from the table, not the local lowered
// copy, and so stays valid after the return.
std::optional<std::string_view> direction_member(const nlohmann::json& params) {
  const auto member = params.find("direction");
  if (member == params.end() || !member->is_string()) return std::nullopt;
  std::string lowered = member->get<std::string>();
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kDirections = {{
      {"up", "up"}, {"down", "down"}, {"left", "left"}, {"right", "right"},
      {"u", "up"}, {"d", "down"}, {"l", "left"}, {"r", "right"},
  }};
  for (const auto& [given, written] : kDirections) {
    if (lowered == given) return written;
  }
  return std::nullopt;
}

// Fractions such as 0.5 are kept. Zero, negative and non-finite numbers leave the member out of
// the entry.
std::optional<double> pages_member(const nlohmann::json& params) {
  const auto member = params.find("pages");
  if (member == params.end() || !member->is_number()) return std::nullopt;
  const double pages = member->get<double>();
  if (!std::isfinite(pages) || !(pages > 0)) return std::nullopt;
  return pages;
}

// "%Y-%m-%d.jsonl" of the local date at `now`.
std::string day_file_name(common::SystemTime now) {
  // localtime_r counts years from 1900 and months from 0, so tm_year 125 and tm_mon 0 give a name
  // starting "2025-01-". A failed conversion returns an empty name, which the caller has to check
  // for.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  return fmt::format("{:04}-{:02}-{:02}.jsonl", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// A pause ends by itself: once the clock reaches paused_until, recording is on again without
// anyone rewriting the settings. Being disabled outranks any pause time.
bool recording_on(const cua::HistorySettings& settings) {
  if (!settings.enabled) return false;
  return !settings.paused_until || std::chrono::system_clock::now() >= *settings.paused_until;
}

// Reads errno, so it has to be called before any other call that could overwrite it.
std::string last_error() { return common::os_error_text(errno); }

// True when `fd` is still the file under `path`: a clear that held the lock
// before us may have renamed a rewrite over it or deleted it.
tl::expected<bool, std::string> still_named(int fd, const std::filesystem::path& path) {
  struct stat held {};
  if (::fstat(fd, &held) != 0) return tl::unexpected(last_error());
  struct stat named {};
  // lstat looks at the name itself, so a link put in the file's place counts as a different file.
  // A missing name is an ordinary "no" that makes the caller open again, while other errors end
  // the append.
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return false;
    return tl::unexpected(last_error());
  }
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Retries only when a signal interrupted the write before any byte went out. A partial write is
// reported as an error and not continued, because sending the rest separately would break the rule
// of one write per entry.
tl::expected<void, std::string> write_whole(int fd, const std::string& bytes) {
  while (true) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put >= 0) {
      if (static_cast<std::size_t>(put) != bytes.size()) return tl::unexpected(std::string("short write"));
      return {};
    }
    if (errno != EINTR) return tl::unexpected(last_error());
  }
}

// Owns one descriptor and closes it on every way out of the scope. Closing also gives up the flock
// taken on it, so the lock lasts exactly as long as this object. Copying is deleted because two
// owners would close the same number twice; a negative value from a failed open is held but never
// closed.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// The returned view points into the static table, so it may be kept in a HistoryCall after the
// request string is gone.
std::optional<std::string_view> history_method_name(std::string_view request_method) {
  for (const auto& name : kRecordedMethods) {
    if (name.request == request_method) return name.recorded;
  }
  return std::nullopt;
}

tl::expected<ActionHistoryWriter, cua::HistoryError> open_action_history() {
  auto folder = cua::cua_history_dir();
  if (!folder) return tl::unexpected(std::move(folder).error());
  // Made here once because the append opens files only and fails if this folder is absent.
  if (auto created = platform::create_private_folder(*folder / kSegmentsFolder); !created) {
    return tl::unexpected(cua::HistoryError::io(common::os_error_text(created.error().value())));
  }
  auto settings = cua::read_history_settings(*folder);
  if (!settings) return tl::unexpected(std::move(settings).error());
  // Process 4321 opening at millisecond 1700000000000 gets "4321-1700000000000", and every entry
  // from this writer carries that same id.
  const std::string session_id = fmt::format("{}-{}", ::getpid(), common::now_unix_millis());
  return ActionHistoryWriter(std::move(*folder), session_id, *settings);
}

nlohmann::json history_entry(const ActionHistoryWriter& writer, std::string_view method, const HistoryCall& call,
                             common::SystemTime now) {
  // nlohmann::json keeps object members in a std::map, so the dump lists
  // them in byte order of their names.
  nlohmann::json entry = nlohmann::json::object();
  entry["session_id"] = writer.session_id();
  entry["method"] = method;
  // Always present, as null when the call has no app, unlike the optional members below, which are
  // left out when they have no value.
  entry["app_id"] = call.app_id ? nlohmann::json(*call.app_id) : nlohmann::json(nullptr);
  entry["ok"] = call.ok;
  entry["timestamp"] = common::format_rfc3339(now, common::exact_fraction(now));
  if (call.params != nullptr && call.params->is_object()) {
    const nlohmann::json& params = *call.params;
    if (auto index = unsigned_member(params, "elementIndex", "element_index")) entry["element_index"] = *index;
    if (auto count = unsigned_member(params, "clickCount", "click_count")) entry["click_count"] = *count;
    if (auto direction = direction_member(params)) entry["direction"] = *direction;
    if (auto pages = pages_member(params)) entry["pages"] = *pages;
  }
  if (call.revision) entry["revision"] = *call.revision;
  return entry;
}

tl::expected<void, std::string> append_history_line(const std::filesystem::path& file, std::string_view line) {
  std::string bytes(line);
  bytes += '\n';
  // Each time round, a clear has replaced or deleted the file between our
  // open and our lock: the loop lasts only as long as clears keep coming, and
  // giving up would lose the entry.
  for (;;) {
    // Non-blocking open: a FIFO under the day file's name must not hang the
    // request loop. No link is followed out of the history folder.
    const OpenFile fd(
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    if (fd.get() < 0) return tl::unexpected(last_error());
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return tl::unexpected(last_error());
    // Checked on the open descriptor, so the answer concerns the very file that will be written. A
    // FIFO that has a reader does open and is turned away here.
    if (!S_ISREG(status.st_mode)) return tl::unexpected(std::string("not a regular file"));
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return tl::unexpected(last_error());
    }
    // Has to follow the lock: checked earlier, the answer could be out of date by the time of the
    // write. On a mismatch the descriptor closes, dropping the lock on the old file, and the next
    // round opens or creates the one now bearing the name.
    auto named = still_named(fd.get(), file);
    if (!named) return tl::unexpected(std::move(named).error());
    // Entry and line feed in one write: a reader never sees half a line
    // that a later entry continues.
    if (*named) return write_whole(fd.get(), bytes);
  }
}

void record_call_history(ActionHistoryWriter& writer, const HistoryCall& call) {
  std::optional<nlohmann::json> entry;
  if (call.method) entry = history_entry(writer, *call.method, call, std::chrono::system_clock::now());
  // Read even for a call that is not recorded, so the writer's copy of the settings stays current.
  // If the read fails, the earlier copy is kept and nothing is appended.
  auto settings = cua::read_history_settings(writer.folder());
  if (!settings) return;
  writer.keep_settings(*settings);
  if (!recording_on(*settings) || !entry) return;
  const std::string name = day_file_name(std::chrono::system_clock::now());
  // With an empty name the path would denote the segments folder itself.
  if (name.empty()) return;
  // dump() without an indent puts the object on one line and escapes line feeds inside strings,
  // which keeps one entry to one line.
  [[maybe_unused]] auto appended = append_history_line(writer.folder() / kSegmentsFolder / name, entry->dump());
}

}  // namespace tarvo::cua::service
