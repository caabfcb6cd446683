#include "documents/runtime/soffice_command.hpp"

#include "common/os_error.hpp"
#include "common/url/url.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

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

}  // namespace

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
  platform::ChildCommand command{conversion.soffice, soffice_arguments(conversion),
                                 platform::child_environment(soffice_environment(conversion)), conversion.deadline};
  auto run = platform::run_child_process(command);
  if (!run) return tl::unexpected("start LibreOffice renderer: " + run.error());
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
