#pragma once

// The integrity check of one ShellRuntime folder against one manifest
// digest, with the state it keeps: verified_shell_runtime() is this check
// for the folder beside the program and the digest the build compiled in.
// Tests run it on a copy of the built folder with the digest of the copy's
// manifest.

#include "platform/owned_fd.hpp"
#include "sandbox/runtime_integrity.hpp"

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::sandbox::detail {

inline constexpr std::string_view kRuntimeManifestName = "runtime-manifest.json";
// In the order they are checked, after the manifest.
inline constexpr std::array<std::string_view, 3> kShellPrograms = {"tarvo-shell-runtime", "tarvo-shell-setup",
                                                                   "tarvo-command-runner"};

class ShellRuntimeCheck {
 public:
  ShellRuntimeCheck(std::filesystem::path folder, std::string manifest_digest);
  ShellRuntimeCheck(const ShellRuntimeCheck&) = delete;
  ShellRuntimeCheck& operator=(const ShellRuntimeCheck&) = delete;

  // The verified folder: the held files when each still is what its path
  // names, else the outcome of a new check. One check runs at a time.
  tl::expected<VerifiedShellRuntime, SandboxError> verified();

 private:
  // One checked file: its descriptor and what it was when it was opened.
  struct HeldFile {
    std::filesystem::path path;
    platform::OwnedFd file;
    struct stat identity {};
  };
  struct Verified {
    std::filesystem::path folder;
    std::vector<HeldFile> files;  // the manifest, then kShellPrograms
  };

  tl::expected<Verified, SandboxError> check() const;
  static bool still_current(const Verified& verified);

  const std::filesystem::path folder_;
  const std::string manifest_digest_;
  std::mutex mutex_;
  std::optional<Verified> verified_;
  // Files of an earlier verified state that no longer matched. They stay
  // open: a caller may still be starting the runner through one of them,
  // and a closed number could be reused by another file meanwhile.
  std::vector<Verified> retired_;
};

}  // namespace tarvo::sandbox::detail
