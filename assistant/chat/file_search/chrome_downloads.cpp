#include "assistant/chat/file_search/chrome_downloads.hpp"

#include "assistant/chat/file_search/extension_match.hpp"
#include "assistant/chat/file_search/time_evidence.hpp"
#include "common/os_error.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "platform/files/file_status.hpp"
#include "platform/files/paths.hpp"
#include "platform/files/private_temp_dir.hpp"
#include "store/connection.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace tarvo::assistant {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kCompletedDownloads =
    "SELECT target_path,end_time FROM downloads WHERE state=1 AND end_time>0";
// Microseconds since 1601-01-01 become seconds since 1970-01-01.
constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSeconds1601To1970 = 11'644'473'600;

struct SnapshotFile {
  fs::path path;
  std::uint64_t size = 0;
  platform::FileTime modified;

  bool operator==(const SnapshotFile&) const = default;
};

using Snapshot = std::vector<SnapshotFile>;

// The database and those of its companions that exist, in that order.
tl::expected<Snapshot, std::string> snapshot_signature(const fs::path& history) {
  Snapshot files;
  for (const char* suffix : {"", "-journal", "-wal"}) {
    fs::path path = history;
    path += suffix;
    const auto status = platform::read_file_status(path);
    if (!status) {
      if (status.error().missing && *suffix != '\0') continue;
      return tl::unexpected(status.error().message);
    }
    files.push_back(SnapshotFile{std::move(path), status->size, status->modified});
  }
  return files;
}

tl::expected<void, std::string> os_failure() { return tl::unexpected(common::os_error_text(errno)); }

using OwnedFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The descriptor as a stream that closes it; closes it itself when that
// fails.
tl::expected<OwnedFile, std::string> owned_stream(int fd, const char* mode) {
  if (fd < 0) return tl::unexpected(common::os_error_text(errno));
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    return tl::unexpected(common::os_error_text(error));
  }
  return OwnedFile(stream, &std::fclose);
}

// Copies a regular file into a new 0600 file. The source is opened without
// waiting, so something other than a regular file in its place is refused
// rather than blocking the search.
tl::expected<void, std::string> copy_private(const fs::path& from, const fs::path& to) {
  const OwnedFile source =
      TRY(owned_stream(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK), "rb"));
  struct stat info {};
  if (::fstat(::fileno(source.get()), &info) != 0) return os_failure();
  if (!S_ISREG(info.st_mode)) return tl::unexpected(std::string("not a regular file"));
  const OwnedFile target = TRY(owned_stream(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600), "wb"));
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), source.get());
    if (read > 0 && std::fwrite(buffer.data(), 1, read, target.get()) != read) return os_failure();
    if (read < buffer.size()) {
      if (std::ferror(source.get())) return os_failure();
      break;
    }
  }
  if (std::fflush(target.get()) != 0) return os_failure();
  return {};
}

struct DownloadRow {
  std::string target_path;
  std::int64_t end_time = 0;
};

// Every completed download of the copied database, or the reason none of
// them can be used.
tl::expected<std::vector<DownloadRow>, std::string> read_download_rows(const fs::path& database) {
  auto connection = store::Connection::open(database, SQLITE_OPEN_READONLY);
  if (!connection) return tl::unexpected(connection.error().message());
  auto statement = connection->prepare(kCompletedDownloads);
  if (!statement) return tl::unexpected(statement.error().message());
  std::vector<DownloadRow> rows;
  for (;;) {
    const auto stepped = statement->step();
    if (!stepped) return tl::unexpected(stepped.error().message());
    if (!*stepped) return rows;
    sqlite3_stmt* row = statement->handle();
    if (sqlite3_column_type(row, 0) != SQLITE_TEXT) return tl::unexpected(std::string("target_path is not text"));
    if (sqlite3_column_type(row, 1) != SQLITE_INTEGER) {
      return tl::unexpected(std::string("end_time is not an integer"));
    }
    rows.push_back(DownloadRow{statement->column_text(0).value_or(std::string()), statement->column_int64(1)});
  }
}

// Copies the database with its companions into a private folder, checks that
// nothing changed meanwhile, and reads the copy.
tl::expected<std::vector<DownloadRow>, std::string> read_profile(const fs::path& history,
                                                                 const ChromeDownloadSource& source) {
  const Snapshot before = TRY(snapshot_signature(history));
  const platform::PrivateTempDir folder = TRY(platform::PrivateTempDir::create());
  for (const SnapshotFile& file : before) {
    if (!file.path.has_filename()) return tl::unexpected(std::string(kInvalidHistoryFilename));
    TRY(copy_private(file.path, folder.path() / file.path.filename()));
  }
  if (source.after_copy) source.after_copy(history);
  const Snapshot after = TRY(snapshot_signature(history));
  if (after != before) return tl::unexpected(std::string(kDownloadSnapshotChanged));
  return read_download_rows(folder.path() / history.filename());
}

bool within_any(const fs::path& path, std::span<const fs::path> roots) {
  return std::any_of(roots.begin(), roots.end(),
                     [&](const fs::path& root) { return platform::path_is_within(path, root); });
}

void add_downloads(const std::vector<DownloadRow>& rows, const std::string& profile, std::span<const fs::path> roots,
                   std::span<const std::string> extensions, ChromeDownloadScan& scan) {
  for (const DownloadRow& row : rows) {
    const fs::path target = platform::normalize_path_lexically(row.target_path);
    if (!platform::is_absolute_path(target) || !within_any(target, roots)) continue;
    if (!extension_matches(target, extensions)) continue;
    const auto canonical = platform::canonicalize_path(target);
    if (!canonical || !within_any(*canonical, roots)) continue;
    const std::int64_t seconds = row.end_time / kMicrosPerSecond - kSeconds1601To1970;
    json evidence = format_file_time(seconds, kSourceChromeDownload);
    evidence["profile"] = profile;
    auto [entry, added] = scan.downloads.try_emplace(canonical->native(), json::array());
    entry->second.push_back(std::move(evidence));
  }
}

void read_profile_into(const fs::path& profile, const ChromeDownloadSource& source, std::span<const fs::path> roots,
                       std::span<const std::string> extensions, ChromeDownloadScan& scan) {
  const fs::path history = profile / "History";
  const auto status = platform::read_file_status(history);
  if (!status || status->kind == platform::FileKind::Directory || status->kind == platform::FileKind::Link) return;
  const auto rows = read_profile(history, source);
  if (!rows) {
    scan.coverage_errors.push_back(common::lossy_utf8(history.native()) + ": " + rows.error());
    return;
  }
  ++scan.profiles_read;
  add_downloads(*rows, common::lossy_utf8(profile.filename().native()), roots, extensions, scan);
}

}  // namespace

ChromeDownloadScan chrome_downloads_read(const ChromeDownloadSource& source, std::span<const fs::path> roots,
                                         std::span<const std::string> extensions) {
  ChromeDownloadScan scan;
  if (!source.profiles_folder) return scan;
  const auto folder = platform::read_file_status(*source.profiles_folder);
  if (!folder || folder->kind != platform::FileKind::Directory) return scan;

  std::error_code error;
  fs::directory_iterator entries(*source.profiles_folder, error);
  if (error) return scan;
  const fs::directory_iterator end;
  while (entries != end) {
    const fs::path profile = entries->path();
    entries.increment(error);
    read_profile_into(profile, source, roots, extensions, scan);
    if (error) {
      // The listing cannot go on past an entry it cannot read.
      scan.coverage_errors.push_back(common::lossy_utf8(source.profiles_folder->native()) + ": " + error.message());
      break;
    }
  }
  return scan;
}

}  // namespace tarvo::assistant
