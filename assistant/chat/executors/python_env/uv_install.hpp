#pragma once

// Installs uv the way uv's own installer does, without running a script:
// the release archive for this processor is fetched over HTTPS (TLS 1.3,
// the system's certificate check, redirects followed only to https
// addresses) and its SHA-256 compared, before anything of it is unpacked,
// with the digest pinned at build time or else with the checksum file the
// release publishes beside it; only uv and uvx are unpacked (by the
// program's own reader, into a private folder inside the tool folder) and
// each is moved into the user's local tool folder in one rename. A failure
// at any step leaves nothing installed and says which step failed.
//
//   auto installed = install_uv_release(*skills::pinned_uv_release(),
//                                       skills::uv_install_folder(home), kUvInstallTimeout);

#include "skills/python_env/uv_program.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace tarvo::assistant {

inline constexpr std::chrono::milliseconds kUvInstallTimeout{90'000};
// uv's archives are about 20 MB.
inline constexpr std::size_t kUvArchiveLimit = std::size_t{64} << 20;
// "<64 hex digits>  uv-<target>.tar.gz\n".
inline constexpr std::size_t kUvChecksumFileLimit = 4096;

struct InstalledUv {
  // <folder>/uv
  std::filesystem::path program;
  // What was done, for the action line: "<url> (SHA-256 <digest>, <whose>) into <program>".
  std::string description;
};

// `folder` (the user's local tool folder) is made when missing; a uv or
// uvx already in it is replaced, as uv's installer replaces it. Everything,
// downloads and unpacking, ends within `limit`.
tl::expected<InstalledUv, std::string> install_uv_release(const skills::UvRelease& release,
                                                          const std::filesystem::path& folder,
                                                          std::chrono::milliseconds limit);

}  // namespace tarvo::assistant
