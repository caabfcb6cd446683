/*
 * Stages a private folder with the bridge script and a copy of Node.js, spawns the service
 * executable on them and returns a host once the child's first frame says it is ready. Before the
 * spawn a failure only has to return, since the folder object goes out of scope with it. Once the
 * host object exists, its destructor ends the child and deletes the profile. Cells then talk to
 * the child through the host's frames and input writer, while a detached thread reads the error
 * pipe.
 */
#include "cua/client/kernel/kernel_host.hpp"

#include "common/os_error.hpp"
#include "cua/client/service/launch_support.hpp"
#include "cua/protocol/kernel_profile.hpp"
#include "platform/session/program_path.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace tarvo::cua_client {

// Generated from bridge/kernel.cjs at build time.
extern const char kCuaKernelScriptText[];
extern const std::size_t kCuaKernelScriptSize;

namespace {

// The bridge script asks for the platform the desktop writes into it.
constexpr std::string_view kPlatformMark = "@TARVO_CUA_PLATFORM@";
constexpr std::string_view kPlatform = "linux";

tl::unexpected<std::string> fail(std::string_view text) { return tl::unexpected(std::string(text)); }

// symlink_status does not follow links, so a symbolic link to a regular file is refused. A missing
// path has another file type and gives false, which is why the error code is not looked at.
bool is_plain_file(const std::filesystem::path& path) {
  std::error_code error;
  return path.is_absolute() &&
         std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular;
}

tl::expected<std::filesystem::path, std::string> canonical_path(const std::filesystem::path& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  if (error) return tl::unexpected(common::os_error_text(error.value()));
  return resolved;
}

tl::expected<void, std::string> write_script(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string script = cua_kernel_script();
  out.write(script.data(), static_cast<std::streamsize>(script.size()));
  // Flushing pushes out buffered bytes, so a write that fails late still shows in the stream state
  // tested next.
  out.flush();
  if (!out) return tl::unexpected("cannot write " + path.string() + ": " + common::os_error_text(errno));
  return {};
}

std::vector<std::string> kernel_host_environment() {
  std::vector<std::string> environment;
  for (const std::string_view name : kKernelHostEnvironment) {
    // The name is copied into a string because getenv needs a terminated one. A variable set to
    // nothing is passed on as "LANG=", an unset one is left out.
    if (const char* value = std::getenv(std::string(name).c_str())) environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

}  // namespace

// Builds a fresh copy on each call and replaces the first mark only; a script without the mark
// comes back unchanged.
std::string cua_kernel_script() {
  std::string script(kCuaKernelScriptText, kCuaKernelScriptSize);
  const std::size_t mark = script.find(kPlatformMark);
  if (mark != std::string::npos) script.replace(mark, kPlatformMark.size(), kPlatform);
  return script;
}

CuaKernelHost::CuaKernelHost(platform::PrivateTempDir folder, std::string profile_name, CuaRuntimeProcess process,
                             CuaRuntimeFrames frames, CuaRuntimeInputWriter input,
                             SharedRuntimeDiagnostics diagnostics)
    : folder_(std::move(folder)),
      profile_name_(std::move(profile_name)),
      process_(std::move(process)),
      frames_(std::move(frames)),
      input_(std::move(input)),
      diagnostics_(std::move(diagnostics)) {}

CuaKernelHost::~CuaKernelHost() { stop(); }

void CuaKernelHost::stop() {
  stopped_ = true;
  // The child is stopped before the profile it was started with is deleted. A failed start runs
  // these steps twice, once directly and once from the destructor.
  process_.child.stop();
  cua::delete_cua_kernel_profile(profile_name_);
  authorized_apps.clear();
}

tl::expected<std::unique_ptr<CuaKernelHost>, std::string> start_cua_kernel_host(std::chrono::milliseconds ready_wait) {
  const auto program = platform::running_executable();
  if (!program) return fail(common::os_error_text(ENOENT));
  if (!program->has_parent_path()) return fail("Runtime directory is missing");
  // Node.js is looked for beside the program: for /opt/app/desktop it is /opt/app/cua-kernel/node.
  const std::filesystem::path node = program->parent_path() / "cua-kernel" / "node";
  if (!is_plain_file(node)) return fail(kNodeRuntimeUnavailable);

  auto folder = platform::PrivateTempDir::create(kKernelFolderPrefix);
  if (!folder) return tl::unexpected(folder.error());
  const std::filesystem::path script_path = folder->path() / "kernel.cjs";
  if (auto written = write_script(script_path); !written) return tl::unexpected(written.error());
  // canonical() fails on a path that does not exist, so the script is resolved only after it is
  // written.
  auto script = canonical_path(script_path);
  if (!script) return tl::unexpected(script.error());
  // The folder name keeps apart several kernels of one process: process 4321 with folder
  // tarvo-cua-kernel-ab12 gives a name ending in 4321.tarvo-cua-kernel-ab12.
  const std::string profile_name = std::string(cua::kKernelProfilePrefix) + std::to_string(::getpid()) + "." +
                                   folder->path().filename().string();
  std::error_code copy_error;
  std::filesystem::copy_file(node, folder->path() / "node", copy_error);
  if (copy_error) return fail(common::os_error_text(copy_error.value()));
  const auto service = find_cua_service_executable();
  if (!service) return fail(kKernelHostUnavailable);
  auto node_copy = canonical_path(folder->path() / "node");
  if (!node_copy) return tl::unexpected(node_copy.error());

  auto started = platform::spawn_piped_child({.program = *service,
                                              .arguments = {"--kernel-host", node_copy->string(), script->string(),
                                                            profile_name},
                                              .environment = kernel_host_environment(),
                                              .working_directory = folder->path(),
                                              .pipe_error = true});
  if (!started) return fail("Start confined kernel host: " + started.error());
  // The pid and the pipe ends are taken out here because the child object is moved into the host
  // below.
  const auto pid = static_cast<std::uint32_t>(started->pid());
  platform::PipeEnd input = started->take_input();
  platform::PipeEnd output = started->take_output();
  platform::PipeEnd error = started->take_error();

  CuaRuntimeInputWriter writer(std::move(input));
  CuaRuntimeFrames frames(std::move(output));
  auto diagnostics = std::make_shared<common::PoisonMutex<CuaRuntimeDiagnostics>>();
  // The thread gets its own reference to the diagnostics, so they stay alive for it even after the
  // host is gone.
  std::thread(cua_runtime_stderr_reader, diagnostics, std::move(error)).detach();
  std::unique_ptr<CuaKernelHost> host(new CuaKernelHost(std::move(*folder), profile_name,
                                                        CuaRuntimeProcess{.child = std::move(*started), .pid = pid},
                                                        std::move(frames), std::move(writer),
                                                        std::move(diagnostics)));

  auto first = host->frames_.recv_until(std::chrono::steady_clock::now() + ready_wait);
  // value() throws on anything but an object, so that is tested first. The null default makes a
  // frame without a type compare unequal to "ready".
  const bool ready = first.status == common::RecvStatus::Value && *first.value && (**first.value).is_object() &&
                     (**first.value).value("type", nlohmann::json()) == "ready";
  if (!ready) {
    // Taken before stop(), so the text describes the child as the failure left it.
    std::string text = host->describe_failure(kKernelStartupFailed);
    host->stop();
    return tl::unexpected(std::move(text));
  }
  const auto docs = (**first.value).find("docs");
  if (docs != (**first.value).end() && docs->is_string()) host->docs = docs->get<std::string>();
  return host;
}

}  // namespace tarvo::cua_client
