/*
 * Reads and replaces the settings of the computer-use history, reports its state and clears its
 * segment files. The public setters each pass one small change to change_settings, which reads the
 * settings, applies the change and writes the whole file back. A clear lists the segments and
 * hands them one by one to clear_segment, which locks the file, picks the lines to keep and then
 * deletes or replaces it. Nothing is cached between calls, so the files on disk are the only
 * state. Failures of the system and of the JSON reader come out as HistoryError.
 */
#include "cua/protocol/history.hpp"

#include "common/files/atomic_file.hpp"
#include "common/json/json_errors.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "common/os_error.hpp"
#include "common/try.hpp"
#include "common/files/regular_file.hpp"
#include "common/text/unicode.hpp"
#include "platform/session/known_folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::cua {

namespace {

constexpr std::string_view kSettingsFile = "settings.json";
constexpr std::string_view kSegmentsFolder = "segments";
constexpr std::string_view kSegmentExtension = "jsonl";
constexpr std::string_view kSettingsRecord = "struct HistorySettings";
// The settings are three members; anything near this size is not ours.
constexpr std::size_t kSettingsFileLimit = 64 * 1024;
constexpr std::size_t kReadChunk = 8192;
constexpr auto kMinimumPause = std::chrono::seconds(60);

// Reads errno, so it must be called right after the failing system call, before anything else can
// change the value.
HistoryError last_io_error() { return HistoryError::io(common::os_error_text(errno)); }

tl::expected<void, HistoryError> create_folder(const std::filesystem::path& folder) {
  if (auto created = platform::create_private_folder(folder); !created) {
    return tl::unexpected(HistoryError::io(common::os_error_text(created.error().value())));
  }
  return {};
}

// A segment's name has the extension "jsonl": the text after its last dot,
// a dot at the first position not counting. Letter case counts.
bool is_segment_name(std::string_view name) {
  // "day.jsonl" passes and ".jsonl" does not. "day.jsonl.tmp-1" has the extension "tmp-1", so a
  // temporary file left beside a segment is not taken for one.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == kSegmentExtension;
}

// The entries of `segments` that are segments; an entry that cannot be read
// ends the listing where it stands.
tl::expected<std::vector<std::filesystem::path>, HistoryError> list_segments(const std::filesystem::path& segments) {
  std::error_code error;
  std::filesystem::directory_iterator it(segments, error);
  if (error) return tl::unexpected(HistoryError::io(common::os_error_text(error.value())));
  std::vector<std::filesystem::path> found;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (is_segment_name(it->path().filename().native())) found.push_back(it->path());
    if (error) break;
  }
  // A directory is listed in no fixed order. Sorting makes a clear go through the segments by
  // name, so one that fails midway has handled those that sort first.
  std::sort(found.begin(), found.end());
  return found;
}

tl::expected<std::filesystem::path, HistoryError> segments_folder(const std::filesystem::path& folder) {
  const std::filesystem::path segments = folder / kSegmentsFolder;
  // Creating the folder first lets a history that was never written list as empty instead of
  // failing.
  if (auto created = create_folder(segments); !created) return tl::unexpected(std::move(created).error());
  return segments;
}

// ---- settings file

tl::expected<std::optional<common::SystemTime>, common::JsonError> read_paused_until(common::JsonReader& reader) {
  const nlohmann::json value = TRY(reader.read_value());
  // An explicit null is a successful read that says there is no pause; it is not an error.
  if (value.is_null()) return std::nullopt;
  auto text = common::read_string(value);
  if (!text) return tl::unexpected(reader.locate(text.error()));
  auto time = common::parse_rfc3339(*text);
  if (!time) return tl::unexpected(reader.locate(common::JsonError(time.error())));
  return *time;
}

tl::expected<bool, common::JsonError> read_flag(common::JsonReader& reader) {
  const nlohmann::json value = TRY(reader.read_value());
  auto flag = common::read_bool(value);
  if (!flag) return tl::unexpected(reader.locate(flag.error()));
  return *flag;
}

// Members may come in any order and unknown ones are skipped, but a repeated known member is
// refused. "enabled" and "show_status_item" are required, while "paused_until" may be left out.
tl::expected<HistorySettings, common::JsonError> parse_settings(std::string_view text) {
  common::JsonReader reader(text);
  if (reader.peek() != common::JsonToken::kObject) return tl::unexpected(reader.invalid_type(kSettingsRecord));
  HistorySettings settings;
  // Optional until the end, so that a member that is missing can be told from one that is false.
  std::optional<bool> enabled;
  std::optional<bool> show_status_item;
  // A null leaves the optional time empty, so the time itself cannot show that the member was
  // already seen; this flag catches a second one after a null.
  bool seen_paused_until = false;
  TRY(reader.begin_object());
  while (auto key = TRY(reader.next_member())) {
    if (*key == "enabled") {
      if (enabled) return tl::unexpected(reader.locate(common::duplicate_field(*key)));
      enabled = TRY(read_flag(reader));
    } else if (*key == "show_status_item") {
      if (show_status_item) return tl::unexpected(reader.locate(common::duplicate_field(*key)));
      show_status_item = TRY(read_flag(reader));
    } else if (*key == "paused_until") {
      if (seen_paused_until) return tl::unexpected(reader.locate(common::duplicate_field(*key)));
      seen_paused_until = true;
      settings.paused_until = TRY(read_paused_until(reader));
    } else {
      TRY(reader.skip_value());
    }
  }
  if (!enabled) return tl::unexpected(reader.locate(common::missing_field("enabled")));
  if (!show_status_item) return tl::unexpected(reader.locate(common::missing_field("show_status_item")));
  TRY(reader.finish());
  settings.enabled = *enabled;
  settings.show_status_item = *show_status_item;
  return settings;
}

std::string settings_text(const HistorySettings& settings) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["enabled"] = settings.enabled;
  // Written as null when there is no pause, which read_paused_until reads back as none.
  json["paused_until"] =
      settings.paused_until
          ? nlohmann::ordered_json(common::format_rfc3339(*settings.paused_until,
                                                          common::exact_fraction(*settings.paused_until)))
          : nlohmann::ordered_json(nullptr);
  json["show_status_item"] = settings.show_status_item;
  return json.dump(2);
}

template <class Change>
tl::expected<HistorySettings, HistoryError> change_settings(Change&& change) {
  const auto folder = TRY(cua_history_dir());
  // Settings that cannot be read or parsed end the change here, before the write, so the file
  // stays as it was. A missing file yields the defaults, and the first change then creates it.
  HistorySettings settings = TRY(read_history_settings(folder));
  change(settings);
  TRY(write_history_settings(settings));
  return settings;
}

// ---- clearing one segment

// Holds the segment's advisory lock while it is read and replaced; closing
// the descriptor releases it.
class LockedSegment {
 public:
  // Waits without a time limit while another process holds the lock, so a clear can block behind a
  // writer that keeps it.
  static tl::expected<LockedSegment, HistoryError> open(const std::filesystem::path& path) {
    // Non-blocking open: a FIFO by a segment's name must not hang the clear.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return tl::unexpected(last_io_error());
    // The descriptor gets its owner before the lock is tried, so the error return below closes it
    // too. The error is built before that close runs, so errno is still the one from flock.
    LockedSegment segment(fd);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return tl::unexpected(last_io_error());
    }
    return segment;
  }

  // The source is left with -1, so only the last owner closes the descriptor and the lock is not
  // released early by a moved-from object.
  LockedSegment(LockedSegment&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockedSegment& operator=(LockedSegment&&) = delete;
  ~LockedSegment() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Reads on from the descriptor's current position, so it gives the full contents only once for
  // each open; a second call would return an empty string.
  tl::expected<std::string, HistoryError> read_all() const {
    std::string bytes;
    std::array<char, kReadChunk> buffer{};
    while (true) {
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return tl::unexpected(last_io_error());
      }
      if (got == 0) return bytes;
      bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }

 private:
  explicit LockedSegment(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// True only for an object whose timestamp is readable and strictly earlier than the cutoff. Broken
// JSON, a missing or malformed timestamp and a time equal to the cutoff all give false, and
// lines_before then drops the line.
bool entry_is_before(std::string_view line, common::SystemTime cutoff) {
  common::JsonParseOptions options;
  // A line that repeats a key still counts as an entry, and the last "timestamp" in it decides.
  options.duplicate_keys = common::DuplicateKeys::kKeepLast;
  const auto entry = common::parse_json(line, options);
  if (!entry || !entry->is_object()) return false;
  const auto timestamp = entry->find("timestamp");
  if (timestamp == entry->end() || !timestamp->is_string()) return false;
  const auto time = common::parse_rfc3339(timestamp->get_ref<const std::string&>());
  return time && *time < cutoff;
}

// The lines of the segment written before the cutoff, each ended by a line
// feed; a line that is not UTF-8 fails before anything is decided.
tl::expected<std::string, HistoryError> lines_before(std::string_view bytes, common::SystemTime cutoff) {
  std::string kept;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // A last line without a line feed is still examined. For "a\r\nb" the first pass takes "a\r",
    // trims it to "a" and leaves "b"; the second finds no line feed, takes "b" and empties the
    // view.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!common::is_valid_utf8(line)) return tl::unexpected(HistoryError::io(std::string(kInvalidUtf8Detail)));
    if (!entry_is_before(line, cutoff)) continue;
    kept.append(line);
    kept += '\n';
  }
  return kept;
}

tl::expected<void, HistoryError> clear_segment(const std::filesystem::path& path,
                                               std::optional<common::SystemTime> cutoff) {
  // Held until the function returns, so the lock covers the delete or the replacement as well as
  // the read.
  const LockedSegment segment = TRY(LockedSegment::open(path));
  std::string kept;
  // Without a cutoff the contents are not read, so even a segment with invalid UTF-8 can be
  // deleted.
  if (cutoff) {
    const std::string bytes = TRY(segment.read_all());
    kept = TRY(lines_before(bytes, *cutoff));
  }
  // Reached with nothing kept either because there is no cutoff or because no entry is older than
  // it; in both cases the file goes instead of staying behind empty.
  if (kept.empty()) {
    if (::unlink(path.c_str()) != 0) return tl::unexpected(last_io_error());
    return {};
  }
  common::AtomicWriteOptions options;
  options.temp_prefix = path.filename().native() + ".tmp-";
  options.what = "history segment";
  options.mode = 0600;
  if (auto replaced = common::replace_file_atomically(path, kept, options); !replaced) {
    return tl::unexpected(HistoryError::io(std::move(replaced).error()));
  }
  return {};
}

}  // namespace

std::string HistoryError::message() const {
  switch (kind_) {
    case Kind::PathUnavailable: return "Computer Use history path is unavailable";
    case Kind::Io: return "Computer Use history I/O failed: " + detail_;
    case Kind::InvalidData: return "Computer Use history data is invalid: " + detail_;
  }
  return detail_;
}

std::string fmt_cua_history_error(const HistoryError& error) { return error.message(); }

tl::expected<std::filesystem::path, HistoryError> cua_history_dir() {
  auto base = platform::known_folder(platform::KnownFolder::LocalAppData);
  // The roaming folder is asked for only when the local one is unavailable.
  if (!base) base = platform::known_folder(platform::KnownFolder::RoamingAppData);
  if (!base) return tl::unexpected(HistoryError::path_unavailable());
  return *base / "tarvo" / "computer-history";
}

tl::expected<HistorySettings, HistoryError> read_history_settings(const std::filesystem::path& folder) {
  auto bytes = common::read_regular_file(folder / kSettingsFile, kSettingsFileLimit);
  if (!bytes) {
    // Only a missing file means defaults. Any other read failure is passed on, so change_settings
    // does not write defaults over settings it could not read.
    if (bytes.error().missing()) return HistorySettings{};
    return tl::unexpected(HistoryError::io(std::move(bytes).error().message));
  }
  auto settings = parse_settings(*bytes);
  if (!settings) return tl::unexpected(HistoryError::invalid_data(settings.error().message()));
  return *settings;
}

tl::expected<void, HistoryError> write_history_settings(const HistorySettings& settings) {
  // The target is the history folder itself, not a folder of the caller's choice as in
  // read_history_settings.
  const auto folder = TRY(cua_history_dir());
  TRY(create_folder(folder));
  common::AtomicWriteOptions options;
  options.temp_prefix = std::string(kSettingsFile) + ".tmp-";
  options.what = "history settings";
  options.mode = 0600;
  if (auto replaced = common::replace_file_atomically(folder / kSettingsFile, settings_text(settings), options);
      !replaced) {
    return tl::unexpected(HistoryError::io(std::move(replaced).error()));
  }
  return {};
}

tl::expected<HistoryStatus, HistoryError> cua_history_status() {
  const auto folder = TRY(cua_history_dir());
  const auto segments = TRY(segments_folder(folder));
  const HistorySettings settings = TRY(read_history_settings(folder));
  const auto now = std::chrono::system_clock::now();
  HistoryStatus status;
  status.enabled = settings.enabled;
  status.paused_until = settings.paused_until;
  // A pause that has run out is not removed from the settings: the status then still carries its
  // time in paused_until, with paused false.
  status.paused = settings.paused_until && *settings.paused_until > now;
  status.segment_count = TRY(list_segments(segments)).size();
  // A path may hold bytes that are not UTF-8 and the conversion is lossy, so this text is for
  // display and need not open the folder.
  status.directory = common::lossy_utf8(folder.native());
  return status;
}

tl::expected<HistorySettings, HistoryError> cua_history_set_enabled(bool enabled) {
  return change_settings([enabled](HistorySettings& settings) {
    settings.enabled = enabled;
    if (!enabled) settings.paused_until.reset();
  });
}

tl::expected<HistorySettings, HistoryError> cua_history_pause(std::chrono::nanoseconds duration) {
  return change_settings([duration](HistorySettings& settings) {
    // Ten seconds becomes sixty, and so does a zero or negative duration. The type is spelled out
    // because the two arguments have different duration types, which std::max cannot deduce.
    const auto length = std::max<std::chrono::nanoseconds>(duration, kMinimumPause);
    settings.paused_until = std::chrono::system_clock::now() + length;
  });
}

tl::expected<HistorySettings, HistoryError> cua_history_resume() {
  return change_settings([](HistorySettings& settings) { settings.paused_until.reset(); });
}

tl::expected<std::uint64_t, HistoryError> cua_history_clear(std::optional<common::SystemTime> cutoff) {
  const auto folder = TRY(cua_history_dir());
  const auto segments = TRY(segments_folder(folder));
  std::uint64_t handled = 0;
  // The list is fixed before the first segment is touched, so one created during the clear is left
  // alone.
  const auto paths = TRY(list_segments(segments));
  for (const auto& path : paths) {
    TRY(clear_segment(path, cutoff));
    // Counts a segment even when all its entries were kept, since it was rewritten all the same.
    // If a later segment fails, the caller gets the error and not the count so far.
    ++handled;
  }
  return handled;
}

}  // namespace tarvo::cua
