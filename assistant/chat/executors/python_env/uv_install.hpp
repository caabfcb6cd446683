#pragma once

// Installs the pinned uv release into Tarvo's own folder of the home, the
// one way prepare_python_env installs uv: the archive is fetched over HTTPS
// (TLS 1.3, redirects followed only to https addresses), its SHA-256 is
// compared with the pinned one before anything of it is unpacked, only the
// uv program is unpacked (by tar, into a private folder beside the
// destination) and the folder is moved into place in one rename. A failure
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

struct InstalledUv {
  // <folder>/bin/uv
  std::filesystem::path program;
  // What was done, for the action line: "<url> (SHA-256 <digest>) into <program>".
  std::string description;
};

// `folder` must not hold anything yet, or only an earlier installation that
// no longer runs (it is replaced). Everything, download and unpacking, ends
// within `limit`.
tl::expected<InstalledUv, std::string> install_uv_release(const skills::UvRelease& release,
                                                          const std::filesystem::path& folder,
                                                          std::chrono::milliseconds limit);

}  // namespace tarvo::assistant
