#pragma once

// The desktop program's side of one confined computer-use kernel: a private
// folder with a copy of Node.js and the bridge script, tarvo-cua-service in
// its kernel-host mode running them confined, its pipes (frames are read and
// written on the cell's own thread, the error stream on a thread of its
// own), and the `ready` frame that ends the start. One host serves every
// later cell of its conversation until it is stopped.

#include "cua/client/kernel/kernel_registry.hpp"
#include "cua/client/kernel/runtime_streams.hpp"
#include "platform/files/private_temp_dir.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tarvo::cua_client {

inline constexpr std::string_view kNodeRuntimeUnavailable = "Linux CUA Node runtime is unavailable";
inline constexpr std::string_view kKernelHostUnavailable = "Linux CUA kernel host is unavailable";
inline constexpr std::string_view kKernelStartupFailed = "Confined CUA runtime failed its startup checks";
inline constexpr std::string_view kKernelFolderPrefix = "tarvo-cua-kernel-";
inline constexpr std::chrono::seconds kKernelReadyWait{10};
inline constexpr std::chrono::seconds kCellTimeLimit{120};

// The variables the kernel host may see, each copied only when it is set
// here: the Linux forms of the user profile, the temporary folder and the
// local data folder (where the modelled profile lives).
inline constexpr std::array<std::string_view, 4> kKernelHostEnvironment = {"HOME", "LANG", "TMPDIR",
                                                                           "XDG_RUNTIME_DIR"};

class CuaKernelHost final : public CuaKernel {
 public:
  // Stops the host, then removes its folder.
  ~CuaKernelHost() override;
  CuaKernelHost(const CuaKernelHost&) = delete;
  CuaKernelHost& operator=(const CuaKernelHost&) = delete;

  // Ends the kernel and its confinement; harmless when done already.
  void stop();

  bool stopped() const { return stopped_; }
  const std::string& profile_name() const { return profile_name_; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  std::uint32_t pid() const { return process_.pid; }

  CuaRuntimeFrames& frames() { return frames_; }
  CuaRuntimeInputWriter& input() { return input_; }
  std::string describe_failure(std::string_view context) {
    return describe_cua_runtime_failure(process_, diagnostics_, context);
  }

  // The kernel's documentation, until the first completed cell takes it.
  std::optional<std::string> docs;
  std::chrono::seconds time_limit = kCellTimeLimit;
  std::set<std::string> authorized_apps;
  std::set<std::string> apps_to_reobserve;
  std::uint64_t next_execution_id = 1;

 private:
  friend tl::expected<std::unique_ptr<CuaKernelHost>, std::string> start_cua_kernel_host(
      std::chrono::milliseconds ready_wait);

  CuaKernelHost(platform::PrivateTempDir folder, std::string profile_name, CuaRuntimeProcess process,
                CuaRuntimeFrames frames, CuaRuntimeInputWriter input,
                SharedRuntimeDiagnostics diagnostics);

  platform::PrivateTempDir folder_;
  std::string profile_name_;
  CuaRuntimeProcess process_;
  CuaRuntimeFrames frames_;
  CuaRuntimeInputWriter input_;
  SharedRuntimeDiagnostics diagnostics_;
  bool stopped_ = false;
};

// The bridge script as the desktop program writes it for a kernel.
std::string cua_kernel_script();

// Blocks for at most `ready_wait` of waiting (tests shorten it) besides the
// file and process work. A failed start leaves no process, profile or
// folder behind.
tl::expected<std::unique_ptr<CuaKernelHost>, std::string> start_cua_kernel_host(
    std::chrono::milliseconds ready_wait = kKernelReadyWait);

}  // namespace tarvo::cua_client
