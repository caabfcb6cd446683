#include "documents/runtime/soffice_command.hpp"

#include "common/os_error.hpp"
#include "common/url/url.hpp"
#include "documents/runtime/soffice_input_gate.hpp"
#include "platform/confinement/bubblewrap.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <span>

namespace tarvo::documents {
namespace {

constexpr std::string_view kExtensionCacheSuffix = "/tarvo-shared-extension-cache";

std::vector<platform::EnvironmentChange> soffice_environment(const SofficeConversion& conversion) {
  std::vector<platform::EnvironmentChange> changes;
  if (!conversion.fontconfig_file.empty()) {
    const std::filesystem::path fontconfig(conversion.fontconfig_file);
    const std::string folder = fontconfig.has_parent_path() ? fontconfig.parent_path().string() : "/";
    changes.push_back({"FONTCONFIG_FILE", conversion.fontconfig_file});
    changes.push_back({"FONTCONFIG_PATH", folder});
  }
  changes.push_back({"SAL_DISABLE_OPENCL", "1"});
  // A forced recalculation would change what a workbook shows as rendered.
  changes.push_back({"SC_FORCE_CALCULATION", std::nullopt});
  changes.push_back({"HOME", conversion.home_folder.string()});
  // LibreOffice's own sockets and lock files go into the run's private
  // folder, not the user's session folder
  changes.push_back({"XDG_RUNTIME_DIR", conversion.home_folder.string()});
  changes.push_back({"XDG_CONFIG_HOME", conversion.config_folder.string()});
  changes.push_back({"XDG_CACHE_HOME", conversion.cache_folder.string()});
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) changes.push_back({name, conversion.temp_folder.string()});
  return changes;
}

namespace fs = std::filesystem;

// What of /etc LibreOffice reads: fonts, the linker's cache, its own
// settings and the user database; nothing else of the system's settings.
constexpr std::string_view kSystemSettings[] = {
    "/etc/fonts", "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/libreoffice", "/etc/alternatives",
    "/etc/passwd", "/etc/group",      "/etc/nsswitch.conf", "/etc/localtime", "/etc/mime.types", "/var/cache/fontconfig"};
// What of /usr LibreOffice reads: the programs its start script runs, the
// libraries (its own installation among them), fonts, the font settings,
// its shared data, locales, time zones and dictionaries; nothing else of
// the system's shared files.
constexpr std::string_view kSystemPrograms[] = {"/usr/bin", "/usr/lib", "/usr/lib64", "/usr/libexec"};
constexpr std::string_view kSystemData[] = {
    "/usr/share/fonts",    "/usr/share/fontconfig", "/usr/share/libreoffice", "/usr/share/locale",
    "/usr/share/zoneinfo", "/usr/share/hunspell",   "/usr/share/hyphen",      "/usr/share/mythes",
    "/usr/share/poppler",  "/usr/local/share/fonts"};
// The top-level folders that are links into /usr on a merged system, or
// folders of their own on an older one.
constexpr std::string_view kSystemFolders[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

// Whether the view holds `path` already through the system's folders.
bool in_system_folders(const fs::path& path) {
  const std::string text = path.lexically_normal().string();
  return std::any_of(std::begin(kSystemPrograms), std::end(kSystemPrograms),
                     [&](std::string_view folder) { return text.starts_with(std::string(folder) + "/"); });
}

// The folder a program outside the system's folders brings with it: an unpacked
// LibreOffice's installation (the folder above its "program" folder), or
// the folder of any other program.
fs::path program_folder(const fs::path& program) {
  std::error_code error;
  const fs::path real = fs::canonical(program, error);
  const fs::path parent = (error ? program : real).parent_path();
  return parent.filename() == "program" ? parent.parent_path() : parent;
}

// The view from nothing: the system's programs, libraries and the shared
// data LibreOffice reads, read-only, a private /tmp, then the profile, the
// gate's copy, the output folder and the font configuration.
std::vector<std::string> confinement_arguments(const SofficeConversion& conversion, const fs::path& gated_folder) {
  std::vector<std::string> args = {"--unshare-user-try", "--unshare-ipc",     "--unshare-uts",
                                   "--unshare-cgroup-try", "--unshare-net", "--die-with-parent"};
  for (const auto& list : {std::span<const std::string_view>(kSystemPrograms), std::span<const std::string_view>(kSystemData)}) {
    for (const std::string_view folder : list) {
      args.insert(args.end(), {"--ro-bind-try", std::string(folder), std::string(folder)});
    }
  }
  append_system_folder_binds(args);
  for (const std::string_view setting : kSystemSettings) {
    args.insert(args.end(), {"--ro-bind-try", std::string(setting), std::string(setting)});
  }
  args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
  if (!in_system_folders(conversion.soffice)) {
    const std::string folder = program_folder(conversion.soffice).string();
    args.insert(args.end(), {"--bind-try", folder, folder});
  }
  if (!conversion.fontconfig_file.empty()) {
    const std::string folder = fs::path(conversion.fontconfig_file).parent_path().string();
    if (!folder.empty() && folder != "/") args.insert(args.end(), {"--ro-bind-try", folder, folder});
  }
  for (const fs::path& folder : {conversion.home_folder, conversion.config_folder, conversion.cache_folder}) {
    if (!folder.empty()) args.insert(args.end(), {"--bind-try", folder.string(), folder.string()});
  }
  args.insert(args.end(), {"--ro-bind", gated_folder.string(), gated_folder.string()});
  if (!conversion.output_folder.empty()) {
    args.insert(args.end(), {"--bind-try", conversion.output_folder.string(), conversion.output_folder.string()});
  }
  // its temporary files go into the private /tmp
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) args.insert(args.end(), {"--setenv", name, "/tmp"});
  args.insert(args.end(), {"--chdir", "/"});
  return args;
}

bool can_run(const fs::path& program) { return ::access(program.c_str(), X_OK) == 0; }

constexpr int kSignalExitBase = 128;
constexpr int kHighestSignal = 64;

}  // namespace

void append_system_folder_binds(std::vector<std::string>& args) {
  for (const std::string_view folder : kSystemFolders) {
    std::error_code error;
    const fs::path path(folder);
    if (fs::is_symlink(path, error)) {
      args.insert(args.end(), {"--symlink", fs::read_symlink(path, error).string(), std::string(folder)});
    } else if (fs::is_directory(path, error)) {
      args.insert(args.end(), {"--ro-bind", std::string(folder), std::string(folder)});
    }
  }
}

std::vector<std::string> soffice_arguments(const SofficeConversion& conversion) {
  std::string_view profile = conversion.profile_url;
  while (profile.ends_with('/')) profile.remove_suffix(1);
  return {fmt::format("-env:UNO_SHARED_PACKAGES_CACHE={}{}", profile, kExtensionCacheSuffix),
          "-env:UserInstallation=" + conversion.profile_url,
          "--invisible",
          "--headless",
          "--norestore",
          "--convert-to",
          conversion.target_format,
          "--outdir",
          conversion.output_folder.string(),
          conversion.input.string()};
}

tl::expected<platform::ChildRun, std::string> soffice_command_env(const SofficeConversion& conversion) {
  // the wrappers would start even when soffice cannot, and say so less clearly
  if (!can_run(conversion.soffice)) return tl::unexpected("start LibreOffice renderer: " + common::os_error_text(errno));
  for (const char* wrapper : {kLimitProgram, platform::kBubblewrapProgram}) {
    if (!can_run(wrapper)) {
      return tl::unexpected(fmt::format("start LibreOffice renderer: {} is missing ({}); LibreOffice runs only "
                                        "bounded and without network",
                                        wrapper, common::os_error_text(errno)));
    }
  }
  auto folder = platform::PrivateTempDir::create("tv-open-");
  if (!folder) return tl::unexpected("start LibreOffice renderer: " + folder.error());
  const std::string_view format = conversion.target_format;
  if (conversion.compound == CompoundFiles::kSavedAsPackage &&
      !(format.starts_with("docx") || format.starts_with("xlsx") || format.starts_with("pptx"))) {
    return tl::unexpected(fmt::format("LibreOffice was not started: a compound file is only saved as its package, "
                                      "not as {}.", format));
  }
  auto gated = gate_soffice_input(conversion.input, folder->path(), conversion.shown_as, conversion.compound);
  if (!gated) return tl::unexpected(gated.error());
  if (conversion.left_out) {
    for (std::string& removed : gated->left_out) {
      // the same reference taken out again by a later run of one conversion
      if (std::find(conversion.left_out->begin(), conversion.left_out->end(), removed) == conversion.left_out->end())
        conversion.left_out->push_back(std::move(removed));
    }
  }
  SofficeConversion opened = conversion;
  opened.input = gated->path;
  std::vector<std::string> arguments = {fmt::format("--data={}", kSofficeMemoryBound),
                                        fmt::format("--fsize={}", kSofficeOutputBound), "--",
                                        platform::kBubblewrapProgram};
  for (std::string& argument : confinement_arguments(opened, folder->path())) arguments.push_back(std::move(argument));
  arguments.insert(arguments.end(), {"--", conversion.soffice.string()});
  for (std::string& argument : soffice_arguments(opened)) arguments.push_back(std::move(argument));
  platform::ChildCommand command{kLimitProgram, std::move(arguments),
                                 platform::child_environment(soffice_environment(conversion)), conversion.deadline};
  auto run = platform::run_child_process(command);
  if (!run) return tl::unexpected("start LibreOffice renderer: " + run.error());
  // bwrap tells a death by a signal as its own exit with 128 and the signal
  if (run->end == platform::ChildEnd::Exited && run->exit_code > kSignalExitBase &&
      run->exit_code < kSignalExitBase + kHighestSignal) {
    run->end = platform::ChildEnd::Signalled;
    run->signal = run->exit_code - kSignalExitBase;
    run->exit_code = 0;
  }
  return run;
}

tl::expected<std::string, std::string> qa_profile_url(const std::filesystem::path& profile_folder) {
  char resolved[PATH_MAX];
  if (::realpath(profile_folder.c_str(), resolved) == nullptr) {
    return tl::unexpected("Resolve QA profile: " + common::os_error_text(errno));
  }
  auto url = common::Url::parse("file:///");
  if (!url) return tl::unexpected(std::string("Invalid QA profile URI"));
  url->pop_empty_path_segment();
  for (const auto& component : std::filesystem::path(resolved).relative_path()) {
    if (!url->push_path_segment(component.string())) return tl::unexpected(std::string("Invalid QA profile URI"));
  }
  return url->serialize();
}

tl::expected<SofficeProfile, std::string> make_soffice_profile() {
  auto folder = platform::PrivateTempDir::create("tv-lo-");
  if (!folder) return tl::unexpected("create temporary renderer profile: " + folder.error());
  std::error_code error;
  if (std::filesystem::create_directory(folder->path() / "xdg-config", error); error) {
    return tl::unexpected("create QA XDG config directory: " + error.message());
  }
  if (std::filesystem::create_directory(folder->path() / "xdg-cache", error); error) {
    return tl::unexpected("create QA XDG cache directory: " + error.message());
  }
  auto url = qa_profile_url(folder->path());
  if (!url) return tl::unexpected(url.error());
  return SofficeProfile{std::move(*folder), std::move(*url)};
}

std::filesystem::path system_temp_folder() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : folder;
}

SofficeConversion soffice_conversion(const SofficeProfile& profile, std::filesystem::path soffice,
                                     std::string fontconfig_file, std::filesystem::path input,
                                     std::string target_format, std::filesystem::path output_folder) {
  const std::filesystem::path& home = profile.folder.path();
  return {.soffice = std::move(soffice),
          .input = std::move(input),
          .target_format = std::move(target_format),
          .output_folder = std::move(output_folder),
          .home_folder = home,
          .profile_url = profile.url,
          .config_folder = home / "xdg-config",
          .cache_folder = home / "xdg-cache",
          .temp_folder = system_temp_folder(),
          .fontconfig_file = std::move(fontconfig_file)};
}

}  // namespace tarvo::documents
