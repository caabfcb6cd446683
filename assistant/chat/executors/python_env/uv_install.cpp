// uv's release archive: fetched, checked against the pinned or the published
// digest, its two programs unpacked and put in place, or refused with the
// reason and nothing left behind.

#include "assistant/chat/executors/python_env/uv_install.hpp"

#include "assistant/chat/executors/python_env/uv_archive.hpp"

#include "account/http_transport.hpp"
#include "common/crypto/sha256.hpp"
#include "common/files/atomic_file.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "common/try.hpp"
#include "common/url/url.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace tarvo::assistant {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRedirectLimit = 5;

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

// Why a download did not arrive whole: no answer, an answer that is not
// 2xx, a body cut short or over its limit.
struct FetchFailure {
  std::string why;
  long status = 0;  // the final answer's status, when one came
};

// The body at `address`, following at most kRedirectLimit redirects, each
// to an https address.
tl::expected<std::string, FetchFailure> fetch(const std::string& address, std::size_t limit, Clock::time_point deadline) {
  std::string url = address;
  for (int hop = 0; hop <= kRedirectLimit; ++hop) {
    const auto left = left_until(deadline);
    if (left <= std::chrono::milliseconds(0)) return tl::unexpected(FetchFailure{"the download took longer than it may"});
    account::HttpRequest request{.method = "GET", .url = url, .headers = {{"Accept", "application/octet-stream"}}};
    request.timeout = left;
    request.body_limit = limit;
    auto response = account::send_http_detailed(request);
    if (!response) {
      const auto& detail = response.error();
      const std::string said = detail.text.empty() ? "no answer" : detail.text;
      if (detail.failure == account::HttpFailure::TooLarge) {
        return tl::unexpected(FetchFailure{fmt::format("{} is larger than {} bytes", url, limit)});
      }
      if (detail.failure == account::HttpFailure::Read) {
        return tl::unexpected(FetchFailure{fmt::format("the download of {} broke off before its end: {}", url, said)});
      }
      return tl::unexpected(FetchFailure{fmt::format("cannot download {}: {}", url, said)});
    }
    if (is_redirect(response->status)) {
      const auto location = account::find_header(response->headers, "Location");
      if (!location) return tl::unexpected(FetchFailure{fmt::format("{} answered {} without a Location", url, response->status)});
      const auto base = common::Url::parse(url);
      auto next = base ? base->join(*location) : tl::expected<common::Url, std::string>(tl::unexpected(base.error()));
      if (!next || next->scheme() != "https") {
        return tl::unexpected(FetchFailure{fmt::format("{} redirects to an address that is not https", url)});
      }
      url = next->serialize();
      continue;
    }
    if (response->status < 200 || response->status > 299) {
      return tl::unexpected(
          FetchFailure{fmt::format("cannot download {}: HTTP status {}", url, response->status), response->status});
    }
    return std::move(response->body);
  }
  return tl::unexpected(FetchFailure{fmt::format("{} redirects more than {} times", address, kRedirectLimit)});
}

std::string file_name_of(const std::string& url) { return url.substr(url.rfind('/') + 1); }

// The digest a checksum file gives for `archive_name`: its first line is
// the digest, optionally followed by the file's name as sha256sum writes it
// ("<digest>  <name>" or "<digest> *<name>"), which must then be the
// archive's.
std::optional<std::string> published_digest(std::string_view text, std::string_view archive_name) {
  const std::string_view line = text.substr(0, text.find('\n'));
  const std::size_t gap = line.find_first_of(" \t\r");
  std::string digest = common::ascii_lower(line.substr(0, gap));
  if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  std::string_view rest = gap == std::string_view::npos ? std::string_view() : line.substr(gap);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
  if (rest.starts_with('*')) rest.remove_prefix(1);
  if (!rest.empty() && rest != archive_name) return std::nullopt;
  return digest;
}

// The digest the archive must have and whose it is, or why there is none.
struct ExpectedDigest {
  std::string sha256;
  std::string whose;
};

tl::expected<ExpectedDigest, std::string> expected_digest(const skills::UvRelease& release,
                                                          Clock::time_point deadline) {
  if (release.pinned_sha256) return ExpectedDigest{*release.pinned_sha256, "pinned in this build"};
  auto file = fetch(release.checksum_url, kUvChecksumFileLimit, deadline);
  if (!file) {
    if (file.error().status == 404) {
      return refused(fmt::format("the release publishes no checksum file beside {} ({} is not there)",
                                 release.archive_url, release.checksum_url));
    }
    return refused("cannot fetch the release's checksum file: " + file.error().why);
  }
  auto digest = published_digest(*file, file_name_of(release.archive_url));
  if (!digest) {
    return refused(fmt::format("the release's checksum file {} holds no SHA-256 of {}", release.checksum_url,
                               file_name_of(release.archive_url)));
  }
  return ExpectedDigest{std::move(*digest), "published by the release"};
}

// The tool folder, made where missing; the folders made for it are
// removed again unless the installation took place (only while empty: a
// folder something else put a file in stays).
class ToolFolder {
 public:
  static tl::expected<ToolFolder, std::string> make(const fs::path& folder) {
    ToolFolder made;
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path at = folder; !at.empty() && !fs::exists(fs::symlink_status(at, error)); at = at.parent_path()) {
      missing.push_back(at);
      if (at == at.parent_path()) break;
    }
    made.made_.assign(missing.begin(), missing.end());
    fs::create_directories(folder, error);
    if (error) return refused(fmt::format("cannot create {}: {}", path_text(folder), error.message()));
    return made;
  }
  ToolFolder(ToolFolder&& other) noexcept : made_(std::exchange(other.made_, {})) {}
  ToolFolder& operator=(ToolFolder&&) = delete;
  ~ToolFolder() {
    for (const fs::path& folder : made_) {
      std::error_code ignored;
      fs::remove(folder, ignored);
    }
  }
  void keep() { made_.clear(); }

 private:
  ToolFolder() = default;
  // Deepest first.
  std::vector<fs::path> made_;
};

// A private folder inside the tool folder (same file system, so each
// program moves into place in one rename), removed with everything in it.
class Staging {
 public:
  static tl::expected<Staging, std::string> inside(const fs::path& folder) {
    std::string pattern = (folder / ".uv-install-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return refused(fmt::format("cannot create a folder in {}: {}", path_text(folder), std::strerror(errno)));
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

 private:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// uvx before uv, so that a uv in place means a whole installation; a uvx
// moved in is taken out again when uv cannot follow it.
tl::expected<void, std::string> move_into_place(const fs::path& staging, std::vector<std::string> names,
                                                const fs::path& folder) {
  std::reverse(names.begin(), names.end());
  std::vector<fs::path> placed;
  for (const std::string& name : names) {
    std::error_code error;
    fs::rename(staging / name, folder / name, error);
    if (error) {
      for (const fs::path& done : placed) fs::remove(done, error);
      return refused(fmt::format("cannot move {} into {}: {}", name, path_text(folder), error.message()));
    }
    placed.push_back(folder / name);
  }
  return {};
}

}  // namespace

tl::expected<InstalledUv, std::string> install_uv_release(const skills::UvRelease& release, const fs::path& folder,
                                                          std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  if (!release.archive_url.starts_with("https://")) {
    return refused(fmt::format("{} is not an https address", release.archive_url));
  }
  const ExpectedDigest expected = TRY(expected_digest(release, deadline));
  auto archive = fetch(release.archive_url, kUvArchiveLimit, deadline);
  if (!archive) return refused(archive.error().why);
  // Nothing of the archive is read before its digest is the expected one.
  const std::string digest = common::sha256_hex(*archive);
  if (digest != expected.sha256) {
    if (release.pinned_sha256) {
      return refused(fmt::format("the download of {} did not match the SHA-256 pinned in this build (expected {}, "
                                 "got {})",
                                 release.archive_url, expected.sha256, digest));
    }
    return refused(fmt::format("the download of {} did not match the release's published checksum ({} says {}, the "
                               "download's SHA-256 is {})",
                               release.archive_url, release.checksum_url, expected.sha256, digest));
  }

  ToolFolder tools = TRY(ToolFolder::make(folder));
  const Staging staging = TRY(Staging::inside(folder));
  auto names = unpack_uv_programs(*archive, release.folder, staging.path(), deadline);
  if (!names) return refused(names.error());
  if (left_until(deadline) <= std::chrono::milliseconds(0)) return refused("the installation took longer than it may");
  TRY(move_into_place(staging.path(), *names, folder));
  common::flush_folder(folder);
  tools.keep();
  const fs::path program = folder / "uv";
  return InstalledUv{
      .program = program,
      .description = fmt::format("{} (SHA-256 {}, {}) into {}", release.archive_url, digest, expected.whose,
                                 path_text(program)),
  };
}

}  // namespace tarvo::assistant
