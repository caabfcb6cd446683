/*
 * Turns one set of search inputs into a status that holds the paths of soffice and pdftoppm, a
 * font configuration and a label for where the programs came from. The two programs are located
 * first, because the font search climbs from the soffice path and the label is read off both
 * paths. Searches try paths in a fixed order and take the first regular file, so order alone
 * decides precedence. Once the inputs are filled, variables and file status are read only through
 * their function objects, and nothing is kept between calls.
 */
#include "documents/runtime/runtime_locator.hpp"

#include "common/config_env.hpp"
#include "platform/session/known_folders.hpp"
#include "platform/session/program_path.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

// Names a folder to search, while the two overrides after it name a program file directly.
constexpr std::string_view kRuntimeFolderVariable = "TARVO_DOCUMENT_RUNTIME";
constexpr std::string_view kSofficeVariable = "TARVO_SOFFICE";
constexpr std::string_view kPdftoppmVariable = "TARVO_PDFTOPPM";
constexpr std::string_view kFontconfigVariable = "TARVO_FONTCONFIG_FILE";
// Where fontconfig itself reads its configuration by default.
constexpr std::string_view kSystemFontconfig = "/etc/fonts/fonts.conf";
constexpr std::string_view kSofficeFallback = "/Applications/LibreOffice.app/Contents/MacOS/soffice";
// Tried in this order after PATH, so a program here is found even when PATH leaves its folder out.
constexpr std::array<std::string_view, 3> kFixedFolders = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};
// Counts the soffice path itself as the first level, so at most seven folders above it are
// searched.
constexpr int kFontconfigLevels = 8;

// The order is the precedence: a configured folder comes before the one beside the program, and
// that before the user's data folder. Folders are not checked for existence here; a missing one
// just yields candidates that fail the file test.
std::vector<fs::path> runtime_folders(const RuntimeSearchInputs& inputs) {
  std::vector<fs::path> folders;
  if (auto configured = inputs.variable(kRuntimeFolderVariable)) folders.emplace_back(*configured);
  if (inputs.program_folder) folders.push_back(*inputs.program_folder / "DocumentRuntime");
  if (inputs.local_app_data) folders.push_back(*inputs.local_app_data / "tarvo" / "document-runtime");
  return folders;
}

std::vector<fs::path> folder_candidates(const RuntimeSearchInputs& inputs, const fs::path& folder,
                                        std::string_view name) {
  std::vector<fs::path> candidates;
  if (name == "soffice") candidates.push_back(folder / "libreoffice/program/soffice");
  // The raster script only counts with the runtime's own interpreter beside it.
  if (name == "pdftoppm" && inputs.is_file(folder / "bin/python/bin/python3")) {
    // Listed before the binaries, so the path found for pdftoppm can be a Python script.
    candidates.push_back(folder / "bin/pdf-raster.py");
  }
  candidates.push_back(folder / "bin" / name);
  candidates.push_back(folder / "dependencies/bin/override" / name);
  return candidates;
}

// Empty entries are skipped rather than read as the current folder: "/a::/b" gives /a/soffice and
// /b/soffice for the name soffice.
std::vector<fs::path> search_path_candidates(const RuntimeSearchInputs& inputs, std::string_view name) {
  std::vector<fs::path> candidates;
  auto search_path = inputs.variable("PATH");
  if (!search_path) return candidates;
  std::string_view rest(*search_path);
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty()) candidates.push_back(fs::path(entry) / name);
    // Without a colon left, the entry just taken was the whole rest, so this is the last one.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return candidates;
}

std::optional<fs::path> first_found(const RuntimeSearchInputs& inputs, const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    if (inputs.is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// An override that is not a regular file is passed over and the search goes on. From
// /Applications/LibreOffice.app/Contents/MacOS/soffice, the third level is Contents, which gives
// Contents/Resources/fontconfig/fonts.conf.
std::optional<fs::path> find_fontconfig(const RuntimeSearchInputs& inputs, const std::optional<fs::path>& soffice) {
  if (auto configured = inputs.variable(kFontconfigVariable); configured && inputs.is_file(*configured)) {
    return fs::path(*configured);
  }
  std::vector<fs::path> candidates;
  fs::path level = soffice.value_or(fs::path());
  for (int depth = 0; depth < kFontconfigLevels && !level.empty(); ++depth) {
    candidates.push_back(level / "Resources/fontconfig/fonts.conf");
    candidates.push_back(level / "fontconfig/fonts.conf");
    candidates.push_back(level / "native/libreoffice-headless/libreoffice/LibreOfficeDev.app" /
                         "Contents/Resources/fontconfig/fonts.conf");
    candidates.push_back(level / "dependencies/native/libreoffice-headless/libreoffice/LibreOfficeDev.app" /
                         "Contents/Resources/fontconfig/fonts.conf");
    fs::path parent = level.parent_path();
    // The root is its own parent; without this stop its candidates would repeat until the depth
    // runs out. A relative path ends as an empty one instead.
    if (parent == level) break;
    level = std::move(parent);
  }
  // A LibreOffice of the system reads the system's own configuration, which
  // is then the one in use; without LibreOffice it is still the one the
  // program's own PDF writer uses.
  candidates.push_back(kSystemFontconfig);
  return first_found(inputs, candidates);
}

// Markers in the paths win over variables, so an override pointing into a DocumentRuntime folder
// is still "bundled". Both paths share one text, so a marker in either labels the pair.
std::string classify_source(const RuntimeSearchInputs& inputs, const std::optional<fs::path>& soffice,
                            const std::optional<fs::path>& pdftoppm) {
  std::string text;
  if (soffice) text = soffice->string();
  // The line break keeps a marker from matching across the end of one path and the start of the
  // other.
  if (soffice && pdftoppm) text += "\n";
  if (pdftoppm) text += pdftoppm->string();
  std::replace(text.begin(), text.end(), '\\', '/');
  auto contains = [&](std::string_view marker) { return text.find(marker) != std::string::npos; };
  if (contains("/DocumentRuntime/")) return "bundled";
  if (contains("Library/Caches/tarvo/document-runtime") || contains(".cache/tarvo/document-runtime")) {
    return "managed_cache";
  }
  if (contains("parvi-runtimes/parvi-primary-runtime")) return "development_fallback";
  for (std::string_view variable : {kRuntimeFolderVariable, kSofficeVariable, kPdftoppmVariable}) {
    if (inputs.variable(variable)) return "configured";
  }
  if (!soffice && !pdftoppm) return "unavailable";
  return "system";
}

std::optional<std::string> as_text(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return path->string();
}

}  // namespace

RuntimeSearchInputs system_runtime_search_inputs() {
  RuntimeSearchInputs inputs;
  inputs.variable = [](std::string_view name) -> std::optional<std::string> {
    if (common::is_config_name(name)) return common::ConfigEnv::instance().get(name);
    // getenv needs a terminated string, which a view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  if (auto executable = platform::running_executable()) inputs.program_folder = executable->parent_path();
  inputs.local_app_data = platform::known_folder(platform::KnownFolder::LocalAppData);
  inputs.is_file = [](const fs::path& path) {
    struct stat info {};
    // Execute permission is not tested, so a regular file without it still counts as found.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  };
  return inputs;
}

// A step that finds nothing hands over to the next. All candidates of one runtime folder are tried
// before the next folder, and the fallback comes after PATH but before the fixed folders.
std::optional<fs::path> document_runtime_locate(const RuntimeSearchInputs& inputs, std::string_view name,
                                                std::string_view variable, const std::optional<fs::path>& fallback) {
  if (auto configured = inputs.variable(variable); configured && inputs.is_file(*configured)) {
    return fs::path(*configured);
  }
  for (const fs::path& folder : runtime_folders(inputs)) {
    if (auto found = first_found(inputs, folder_candidates(inputs, folder, name))) return found;
  }
  if (auto found = first_found(inputs, search_path_candidates(inputs, name))) return found;
  if (fallback && inputs.is_file(*fallback)) return fallback;
  for (std::string_view folder : kFixedFolders) {
    fs::path candidate = fs::path(folder) / name;
    if (inputs.is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

DocumentRuntimeStatus document_runtime_resolve(const RuntimeSearchInputs& inputs) {
  const auto soffice = document_runtime_locate(inputs, "soffice", kSofficeVariable, fs::path(kSofficeFallback));
  const auto pdftoppm = document_runtime_locate(inputs, "pdftoppm", kPdftoppmVariable, std::nullopt);
  DocumentRuntimeStatus status;
  status.fontconfig = as_text(find_fontconfig(inputs, soffice));
  status.source = classify_source(inputs, soffice, pdftoppm);
  status.soffice = as_text(soffice);
  status.pdftoppm = as_text(pdftoppm);
  // Needs both programs; a missing font configuration does not change it.
  status.available = soffice && pdftoppm;
  return status;
}

DocumentRuntimeStatus document_runtime_resolve() { return document_runtime_resolve(system_runtime_search_inputs()); }

}  // namespace tarvo::documents
