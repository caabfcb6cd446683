// The pinned uv release: fetched, checked against its digest, unpacked and
// put in place, or refused with the reason and nothing left behind.

#include "assistant/chat/executors/python_env/uv_install.hpp"

#include "account/http_transport.hpp"
#include "common/crypto/sha256.hpp"
#include "common/files/atomic_file.hpp"
#include "common/text/unicode.hpp"
#include "common/try.hpp"
#include "common/url/url.hpp"
#include "platform/process/child_process.hpp"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

namespace tarvo::assistant {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRedirectLimit = 5;
constexpr std::string_view kTarProgram = "/usr/bin/tar";

tl::unexpected<std::string> refused(std::string_view why) {
  return tl::unexpected("uv was not installed: " + std::string(why));
}

std::string path_text(const fs::path& path) { return common::lossy_utf8(path.native()); }

std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The archive's bytes, following at most kRedirectLimit redirects, each to
// an https address.
tl::expected<std::string, std::string> fetch_archive(const std::string& address, Clock::time_point deadline) {
  std::string url = address;
  for (int hop = 0; hop <= kRedirectLimit; ++hop) {
    const auto left = left_until(deadline);
    if (left <= std::chrono::milliseconds(0)) return refused("the download took longer than it may");
    account::HttpRequest request{.method = "GET", .url = url, .headers = {{"Accept", "application/octet-stream"}}};
    request.timeout = left;
    request.body_limit = kUvArchiveLimit;
    auto response = account::send_http_detailed(request);
    if (!response) {
      if (response.error().failure == account::HttpFailure::TooLarge) {
        return refused(fmt::format("the archive at {} is larger than {} bytes", url, kUvArchiveLimit));
      }
      return refused(fmt::format("cannot download {}: {}", url,
                                 response.error().text.empty() ? "no answer" : response.error().text));
    }
    if (is_redirect(response->status)) {
      const auto location = account::find_header(response->headers, "Location");
      if (!location) return refused(fmt::format("{} answered {} without a Location", url, response->status));
      const auto base = common::Url::parse(url);
      auto next = base ? base->join(*location) : tl::expected<common::Url, std::string>(tl::unexpected(base.error()));
      if (!next || next->scheme() != "https") {
        return refused(fmt::format("{} redirects to an address that is not https", url));
      }
      url = next->serialize();
      continue;
    }
    if (response->status < 200 || response->status > 299) {
      return refused(fmt::format("cannot download {}: HTTP status {}", url, response->status));
    }
    return std::move(response->body);
  }
  return refused(fmt::format("{} redirects more than {} times", address, kRedirectLimit));
}

// A private folder beside `folder` (same file system, so the final rename
// is one step), removed with everything in it unless kept.
class Staging {
 public:
  static tl::expected<Staging, std::string> beside(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder.parent_path(), error);
    if (error) return refused(fmt::format("cannot create {}: {}", path_text(folder.parent_path()), error.message()));
    std::string pattern = (folder.parent_path() / ".uv-install-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return refused(fmt::format("cannot create a folder in {}: {}", path_text(folder.parent_path()),
                                 std::strerror(errno)));
    }
    return Staging(fs::path(pattern));
  }
  Staging(Staging&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  Staging& operator=(Staging&&) = delete;
  ~Staging() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// The one member, unpacked by tar from the checked archive into `into`.
tl::expected<void, std::string> unpack_member(const fs::path& archive, const std::string& member, const fs::path& into,
                                              Clock::time_point deadline) {
  const auto left = left_until(deadline);
  if (left <= std::chrono::milliseconds(0)) return refused("the installation took longer than it may");
  const platform::ChildCommand tar{
      .program = fs::path(kTarProgram),
      .arguments = {"-x", "-z", "-f", archive.native(), "-C", into.native(), "--no-same-owner",
                    "--no-same-permissions", "--", member},
      .environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"},
      .deadline = left,
  };
  auto ran = platform::run_child_process(tar);
  if (!ran) return refused("cannot run tar: " + ran.error());
  if (ran->end == platform::ChildEnd::TimedOut) return refused("unpacking the archive took longer than it may");
  if (!ran->succeeded()) {
    std::string said = common::lossy_utf8(ran->stderr_bytes);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    return refused(fmt::format("the archive holds no {} that tar could unpack: {}", member, said));
  }
  return {};
}

// The folder at `folder` moves aside and goes, so that the new one can take
// its name; an earlier installation that no longer runs is all it can be.
tl::expected<void, std::string> clear_place(const fs::path& folder, const fs::path& staging) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(folder, error))) return {};
  const fs::path aside = staging / "replaced";
  fs::rename(folder, aside, error);
  if (error) return refused(fmt::format("cannot replace {}: {}", path_text(folder), error.message()));
  return {};
}

}  // namespace

tl::expected<InstalledUv, std::string> install_uv_release(const skills::UvRelease& release, const fs::path& folder,
                                                          std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  if (!release.url.starts_with("https://")) return refused(fmt::format("{} is not an https address", release.url));
  const std::string archive = TRY(fetch_archive(release.url, deadline));
  // Nothing of the archive is touched before its digest is the pinned one.
  const std::string digest = common::sha256_hex(archive);
  if (digest != release.sha256) {
    return refused(fmt::format("the download of {} does not match its pinned SHA-256 (expected {}, got {})",
                               release.url, release.sha256, digest));
  }

  Staging staging = TRY(Staging::beside(folder));
  const fs::path archive_path = staging.path() / "uv.tar.gz";
  if (auto written = common::replace_file_atomically(archive_path, archive); !written) {
    return refused("cannot keep the archive: " + written.error());
  }
  const fs::path unpacked = staging.path() / "unpacked";
  const fs::path built = staging.path() / "uv";
  std::error_code error;
  fs::create_directories(unpacked, error);
  if (!error) fs::create_directories(built / "bin", error);
  if (error) return refused(fmt::format("cannot create {}: {}", path_text(built), error.message()));
  TRY(unpack_member(archive_path, release.member, unpacked, deadline));

  // A link or anything but a plain file is no program to run.
  const fs::path member = unpacked / release.member;
  struct stat status {};
  if (::lstat(member.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return refused(fmt::format("the archive's {} is not a regular file", release.member));
  }
  fs::rename(member, built / "bin" / "uv", error);
  if (!error) {
    fs::permissions(built / "bin" / "uv", fs::perms(0755), error);
  }
  if (!error) {
    fs::permissions(built, fs::perms(0755), error);
  }
  if (!error) fs::permissions(built / "bin", fs::perms(0755), error);
  if (error) return refused(fmt::format("cannot set up {}: {}", path_text(built), error.message()));

  TRY(clear_place(folder, staging.path()));
  fs::rename(built, folder, error);
  if (error) return refused(fmt::format("cannot move uv into {}: {}", path_text(folder), error.message()));
  common::flush_folder(folder.parent_path());
  const fs::path program = folder / "bin" / "uv";
  return InstalledUv{
      .program = program,
      .description = fmt::format("{} (SHA-256 {}) into {}", release.url, release.sha256, path_text(program)),
  };
}

}  // namespace tarvo::assistant
