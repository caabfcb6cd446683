#pragma once

// Where the uv program (the tool that makes the Python environments of
// skills) is found, and the uv release Tarvo installs itself when the user
// agrees: the release archive for this processor fetched over HTTPS and
// checked against the SHA-256 the release publishes beside it (or a digest
// pinned when the program was built, which then decides), unpacked into the
// user's local tool folder as uv's own installer does. Nothing is ever
// piped from the network into a shell.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::skills {

inline constexpr std::string_view kUvInstallGuideAddress = "https://docs.astral.sh/uv/getting-started/installation/";
// Each release's files lie under <downloads>/<version>/.
inline constexpr std::string_view kUvReleaseDownloads = "https://github.com/astral-sh/uv/releases/download";
inline constexpr std::string_view kPinnedUvVersion = "0.13.8";

struct UvRelease {
  std::string version;
  // The https address of the .tar.gz archive.
  std::string archive_url;
  // The address of the checksum file published beside it (the archive's
  // address followed by ".sha256").
  std::string checksum_url;
  // 64 lowercase hexadecimal digits, when the build pinned the archive's
  // digest; it is then checked instead of the published one.
  std::optional<std::string> pinned_sha256;
  // The archive's one folder, which holds uv and uvx ("uv-<target>").
  std::string folder;
};

// The release of kPinnedUvVersion under `downloads` for this machine's
// processor (x86-64 or AArch64, the two uv publishes Linux archives of that
// are built here); none on any other. The digest pinned at build time
// (TARVO_UV_SHA256_X86_64 / TARVO_UV_SHA256_AARCH64), when one was given.
std::optional<UvRelease> uv_release_at(std::string_view downloads);

// The release under kUvReleaseDownloads; a build with tests takes the
// downloads address from TARVO_TEST_UV_DOWNLOADS when it is set.
std::optional<UvRelease> pinned_uv_release();

// <home>/.local/bin: the user's local tool folder, where uv's own
// installer puts uv and uvx, and where they are looked for first.
std::filesystem::path uv_install_folder(const std::filesystem::path& home);

// With a home folder ($HOME, else the password database): the first of
// <home>/.local/bin/uv (where Tarvo installs it too) and <home>/.cargo/bin/uv
// whose status can be read, as text (bytes that are not UTF-8 as U+FFFD);
// otherwise "uv", looked up on the search path when it runs.
std::string find_uv_executable();

}  // namespace tarvo::skills
