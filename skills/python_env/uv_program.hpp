#pragma once

// Where the uv program (the tool that makes the Python environments of
// skills) is found, and the one uv release Tarvo installs itself when the
// user agrees: a pinned archive fetched over HTTPS whose SHA-256 is pinned
// beside it, unpacked into Tarvo's own folder of the home. Nothing is ever
// piped from the network into a shell.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::skills {

inline constexpr std::string_view kUvInstallGuideAddress = "https://docs.astral.sh/uv/getting-started/installation/";

// The uv release Tarvo installs and the SHA-256 of each of its archives.
// The digests are set from the release's own list when a build is made for
// release; until then they match no archive, so every download is refused
// before anything of it is unpacked.
inline constexpr std::string_view kPinnedUvVersion = "0.13.8";
inline constexpr std::string_view kPinnedUvSha256X86_64 =
    "0000000000000000000000000000000000000000000000000000000000000000";
inline constexpr std::string_view kPinnedUvSha256Aarch64 =
    "0000000000000000000000000000000000000000000000000000000000000000";

struct UvRelease {
  std::string version;
  // An https address of a .tar.gz archive.
  std::string url;
  // 64 lowercase hexadecimal digits.
  std::string sha256;
  // The archive's member that is the uv program ("<target>/uv").
  std::string member;
};

// The pinned release for this machine's processor (x86-64 or AArch64, the
// two with pinned archives); none on any other. A build with tests takes
// the address and digest from TARVO_TEST_UV_RELEASE_URL and
// TARVO_TEST_UV_RELEASE_SHA256 when both are set.
std::optional<UvRelease> pinned_uv_release();

// <home>/.tarvo/tools/uv: the folder that holds an installed uv as bin/uv.
std::filesystem::path uv_install_folder(const std::filesystem::path& home);

// With a home folder ($HOME, else the password database): the first of
// <home>/.local/bin/uv, <home>/.cargo/bin/uv and the uv Tarvo installed
// (<home>/.tarvo/tools/uv/bin/uv) whose status can be read, as text (bytes
// that are not UTF-8 as U+FFFD); otherwise "uv", looked up on the search
// path when it runs.
std::string find_uv_executable();

}  // namespace tarvo::skills
