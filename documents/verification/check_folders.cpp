// The program's own folder of verification runs; see check_folders.hpp.

#include "documents/verification/check_folders.hpp"

#include "common/crypto/sha256.hpp"
#include "common/text/unicode.hpp"
#include "documents/verification/conversion_chain.hpp"
#include "platform/files/paths.hpp"
#include "platform/session/known_folders.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr std::string_view kProductFolder = "tarvo";
constexpr std::string_view kChecksFolder = "document-checks";
constexpr std::string_view kCreateFailed = "create QA directory: ";
// With the 64-byte stem, a run's name is about 64 + 1 + 16 + 1 + 19 = 101 bytes for present-day
// times, well under the usual 255-byte limit for a file name.
constexpr std::size_t kStemBytes = 64;
constexpr std::size_t kPathDigits = 16;
constexpr mode_t kRunFolderMode = 0700;

struct RunFolder {
  Clock::time_point modified;
  fs::path path;
};

Clock::time_point modified_at(const struct stat& info) {
  const auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since_epoch));
}

// Never reports failure: a checks folder that cannot be opened gives an empty list, and an error
// partway through ends the listing with what was collected so far.
std::vector<RunFolder> run_folders(const fs::path& checks) {
  std::vector<RunFolder> folders;
  std::error_code error;
  for (fs::directory_iterator entries(checks, error), end; !error && entries != end; entries.increment(error)) {
    struct stat info {};
    // lstat looks at the entry itself, so a link to a directory does not count as one. An entry
    // that vanished since it was listed is skipped too.
    if (::lstat(entries->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    folders.push_back({modified_at(info), entries->path()});
  }
  return folders;
}

}  // namespace

std::optional<fs::path> document_checks_folder() {
  auto state = platform::known_folder(platform::KnownFolder::LocalAppData);
  if (!state) return std::nullopt;
  return *state / kProductFolder / kChecksFolder;
}

std::string check_folder_name(const fs::path& canonical_document, Clock::time_point started) {
  const std::string stem = document_stem(canonical_document);
  // A plain cut at 64 bytes could split a multi-byte character, so the length comes from the UTF-8
  // helper.
  const std::string_view kept = std::string_view(stem).substr(0, common::utf8_prefix_length(stem, kStemBytes));
  // The whole path is hashed, not the stem, so a/report.docx and b/report.docx get different
  // digests.
  const std::string digest = common::sha256_hex(std::string_view(canonical_document.native())).substr(0, kPathDigits);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count();
  return fmt::format("{}-{}-{}", kept, digest, nanoseconds);
}

tl::expected<fs::path, std::string> create_check_folder(const fs::path& canonical_document, Clock::time_point started) {
  const auto checks = document_checks_folder();
  if (!checks) return tl::unexpected(std::string(kCreateFailed) + "no home folder for the program's state");
  if (auto made = platform::create_private_folder(*checks); !made) {
    return tl::unexpected(std::string(kCreateFailed) + made.error().message());
  }
  // Pruning comes before the new folder exists, so the new run is not counted: 32 folders already
  // there all stay, and this run makes 33.
  prune_check_folders(*checks, started);
  fs::path run = *checks / check_folder_name(canonical_document, started);
  // mkdir fails when the name is already taken, so a run never adopts another run's folder. The
  // parent must exist by now, since mkdir creates one level only.
  if (::mkdir(run.c_str(), kRunFolderMode) != 0) {
    return tl::unexpected(std::string(kCreateFailed) + std::error_code(errno, std::generic_category()).message());
  }
  return run;
}

void prune_check_folders(const fs::path& checks, Clock::time_point now) {
  std::vector<RunFolder> folders = run_folders(checks);
  // Besides saving the sort, this keeps the iterator offset below within the vector.
  if (folders.size() <= kKeptCheckFolders) return;
  std::sort(folders.begin(), folders.end(),
            [](const RunFolder& a, const RunFolder& b) { return a.modified > b.modified; });
  // Newest come first, so of 40 folders the loop looks at the last 8 and removes those that have
  // reached the age limit; more than 32 can therefore remain.
  for (auto folder = folders.begin() + kKeptCheckFolders; folder != folders.end(); ++folder) {
    // A modification time later than now gives a negative age, which also counts as young.
    if (now - folder->modified < kCheckFolderLifetime) continue;
    // Another run may be pruning the same folder: whatever is gone is gone.
    std::error_code ignored;
    fs::remove_all(folder->path, ignored);
  }
}

bool is_in_document_checks(const fs::path& canonical) {
  const auto checks = document_checks_folder();
  if (!checks) return false;
  // The argument is already canonical, so the checks folder is resolved as well; otherwise a link
  // in the state path would make the comparison miss. A folder that does not resolve contains
  // nothing.
  const auto resolved = platform::canonicalize_path(*checks);
  return resolved && platform::path_is_within(canonical, *resolved);
}

}  // namespace tarvo::documents
