#include "assistant/chat/executors/python_env/prepare_python_env_executor.hpp"

#include "assistant/chat/executors/python_env/python_env_texts.hpp"
#include "assistant/chat/executors/python_env/skill_packages.hpp"
#include "assistant/chat/executors/python_env/uv_command_lines.hpp"
#include "assistant/chat/executors/python_env/uv_install.hpp"
#include "assistant/chat/executors/shell/shell_sessions.hpp"
#include "assistant/chat/executors/skill_executors.hpp"
#include "assistant/chat/executors/uv_install_note.hpp"
#include "common/files/regular_file.hpp"
#include "common/text/unicode.hpp"
#include "common/try.hpp"
#include "documents/files/authorized_roots.hpp"
#include "platform/files/paths.hpp"
#include "sandbox/command_run.hpp"
#include "sandbox/setup_state.hpp"
#include "sandbox/shell_wrappers.hpp"
#include "skills/python_env/uv_program.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kVenvConfigLimit = 64 * 1024;

const std::string* string_member(const json& arguments, const char* name) {
  const auto found = arguments.find(name);
  return found != arguments.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

bool is_single_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool is_version_request(std::string_view version) {
  return !version.empty() && version.front() != '-' &&
         std::ranges::none_of(version, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

std::string path_text(const fs::path& path) { return common::lossy_utf8(path.native()); }

// The packages in the order uv gets them: every requirement name once,
// ascending by bytes.
std::vector<std::string> install_list(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& name) { return !is_requirement_name(name); });
  std::ranges::sort(names);
  names.erase(std::ranges::unique(names).begin(), names.end());
  return names;
}

// The environment's own folder, made before the commands run (the sandbox
// takes only writable roots that exist): with the authorised roots, the one
// folder of the user's home the commands may write. uv's cache, its
// interpreters and whatever a package's build step writes to HOME, the XDG
// folders or /tmp stay in the sandbox's own folders.
tl::expected<fs::path, std::string> made_environment_folder(const fs::path& venv) {
  std::error_code error;
  fs::create_directories(venv, error);
  if (error) return tl::unexpected("cannot create " + path_text(venv) + ": " + error.message());
  return venv;
}

// Every entry of `venv` but links, links not followed, with `change`
// applied; the first failure, naming its path.
template <typename Change>
tl::expected<void, std::string> each_entry(const fs::path& venv, Change change) {
  std::error_code error;
  const auto apply = [&](const fs::path& path) -> tl::expected<void, std::string> {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return {};
    if (!change(path, status)) return tl::unexpected("cannot seal " + path_text(path) + ": " + std::strerror(errno));
    return {};
  };
  TRY(apply(venv));
  for (auto walk = fs::recursive_directory_iterator(venv, error); !error && walk != fs::recursive_directory_iterator();
       walk.increment(error)) {
    TRY(apply(walk->path()));
  }
  if (error) return tl::unexpected("cannot seal " + path_text(venv) + ": " + error.message());
  return {};
}

// After the build the environment is the desktop's own and nobody else's to
// change: every entry made by the sandbox's account becomes the desktop's,
// and no entry stays writable by its group or others (on a file with an
// access list this also takes write from the list's mask, so the sandbox
// group's entries no longer give it).
tl::expected<void, std::string> seal_environment(const fs::path& venv) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  return each_entry(venv, [&](const fs::path& path, const struct stat& status) {
    if ((status.st_uid != uid || status.st_gid != gid) && ::lchown(path.c_str(), uid, gid) != 0) return false;
    if (S_ISLNK(status.st_mode)) return true;
    return ::chmod(path.c_str(), status.st_mode & 07755) == 0;
  });
}

// On the sandbox account's road (the desktop runs as root, and a command
// never does) the next build of a sealed environment writes it as the
// sandbox group again, through the access list the setup grants the root.
tl::expected<void, std::string> unseal_environment(const fs::path& venv) {
  if (::geteuid() != 0) return {};
  return each_entry(venv, [](const fs::path& path, const struct stat& status) {
    if (S_ISLNK(status.st_mode) || (status.st_mode & S_IWUSR) == 0) return true;
    return ::chmod(path.c_str(), (status.st_mode & 07777) | S_IWGRP) == 0;
  });
}

// Whether `venv` is an environment already, made with the pinned version
// when one is given: its interpreter runs and pyvenv.cfg names a version
// that is the pin or lies below it ("3.12" takes 3.12.4).
bool environment_in_place(const fs::path& venv, std::string_view version) {
  std::error_code error;
  if (!fs::exists(venv / "bin" / "python", error)) return false;
  if (version.empty()) return true;
  const auto config = common::read_regular_file(venv / "pyvenv.cfg", kVenvConfigLimit);
  if (!config) return false;
  std::string_view rest = *config;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = common::trim_white_space_view(line.substr(0, equals));
    const std::string_view value = common::trim_white_space_view(line.substr(equals + 1));
    if (key != "version" && key != "version_info") continue;
    if (value == version || (value.starts_with(version) && value.substr(version.size()).starts_with('.'))) return true;
  }
  return false;
}

// Whether uv answers: the look-up exits 0 and prints something. A
// non-zero exit means missing; a look-up that cannot run or hangs is the
// launcher's error, not a missing uv.
tl::expected<bool, std::string> uv_answers(const std::string& uv, const sandbox::WorkspaceWrite& policy) {
  sandbox::SandboxCommandRequest request = sandbox::cmd_exe_command_request({"-c", uv_lookup_line(uv)}, policy);
  request.cwd = policy.writable_roots.front();
  request.timeout = kUvLookupTimeout;
  auto output = sandbox::run_sandboxed_command(std::move(request));
  if (!output) return tl::unexpected(output.error().message());
  return output->exit_code == 0 && !common::trim_white_space_view(common::lossy_utf8(output->stdout_bytes)).empty();
}

struct Request {
  std::string env_name;
  std::vector<std::string> packages;
  std::string python_version;
  bool install_uv = false;
};

tl::expected<Request, std::string> read_request(store::Connection& connection, const json& arguments) {
  if (!arguments.is_object()) return tl::unexpected(std::string(kSkillOrEnvNameRequired));
  const std::string* skill = string_member(arguments, "skill");
  const std::string* env_name = string_member(arguments, "env_name");
  if (skill == nullptr && env_name == nullptr) return tl::unexpected(std::string(kSkillOrEnvNameRequired));
  Request request{.env_name = env_name != nullptr ? *env_name : *skill, .packages = {}, .python_version = {}};
  if (!is_single_folder_name(request.env_name)) return tl::unexpected(std::string(kEnvNameNotAFolderName));
  if (const auto install = arguments.find("install_uv"); install != arguments.end() && install->is_boolean()) {
    request.install_uv = install->get<bool>();
  }
  if (const std::string* version = string_member(arguments, "python_version")) {
    if (!is_version_request(*version)) return tl::unexpected(std::string(kPythonVersionNotAVersion));
    request.python_version = *version;
  }
  std::vector<std::string> names;
  if (const auto packages = arguments.find("packages"); packages != arguments.end() && packages->is_array()) {
    for (const json& element : *packages) {
      if (element.is_string()) names.push_back(element.get<std::string>());
    }
  }
  if (skill != nullptr) {
    const skills::SkillRegistry registry = TRY(skills_for_turn(connection));
    const skills::SkillRecord* record = skills::find_skill(registry, *skill);
    if (record == nullptr) return tl::unexpected(unknown_skill_text(*skill));
    for (std::string& name : skill_pip_packages(record->body)) names.push_back(std::move(name));
  }
  request.packages = install_list(std::move(names));
  if (request.python_version.empty() && request.packages.empty()) {
    return tl::unexpected(std::string(kNothingToPrepare));
  }
  return request;
}

}  // namespace

std::optional<fs::path> skill_environments_folder() {
  const auto home = platform::user_home_dir();
  if (!home) return std::nullopt;
  return *home / ".tarvo" / "skill-envs";
}

tl::expected<json, std::string> run_prepare_python_env(store::Connection& connection, const json& arguments) {
  const Request request = TRY(read_request(connection, arguments));
  const std::vector<std::string> roots = TRY(documents::load_authorized_roots(connection));
  const auto home = platform::user_home_dir();
  if (!home) return tl::unexpected(std::string(kNoHomeFolder));
  const auto sandbox_home = sandbox::shell_sandbox_home();
  if (!sandbox_home) return tl::unexpected(std::string(kNoHomeFolder));
  // The sandboxed command's HOME (the launcher points it and the XDG
  // folders there).
  const UvFolders folders = uv_folders(*sandbox_home / "tmp");
  const fs::path venv = *skill_environments_folder() / request.env_name;

  sandbox::WorkspaceWrite policy{.writable_roots = {}, .network_access = true, .writable_temp_dir = true};
  for (const std::string& root : roots) {
    std::error_code error;
    if (fs::exists(root, error)) policy.writable_roots.emplace_back(root);
  }
  // The look-up makes nothing: with no root to start in, it starts in the
  // command's own home.
  const auto uv_answers_in = [&](const std::string& uv) {
    sandbox::WorkspaceWrite lookup = policy;
    if (lookup.writable_roots.empty()) lookup.writable_roots.push_back(*sandbox_home / "tmp");
    if (fs::path(uv).is_absolute()) lookup.readable_roots.push_back(fs::path(uv).parent_path());
    return uv_answers(uv, lookup);
  };
  std::vector<std::string> actions;
  std::string uv = skills::find_uv_executable();
  if (!TRY(uv_answers_in(uv))) {
    if (!request.install_uv) {
      return json{{"status", "uv_missing"}, {"advice", uv_missing_advice()}, {"actions", json::array()}};
    }
    const auto release = skills::pinned_uv_release();
    if (!release) return tl::unexpected(std::string(kNoUvReleaseForProcessor));
    const InstalledUv installed = TRY(install_uv_release(*release, skills::uv_install_folder(*home), kUvInstallTimeout));
    actions.push_back(uv_install_action(installed.description));
    uv = skills::find_uv_executable();
    if (!TRY(uv_answers_in(uv))) return tl::unexpected(uv_installed_but_silent_text(path_text(installed.program)));
  }
  // uv's own folder (often ~/.local/bin, inside the home the command sees
  // empty) is read, never written.
  if (fs::path(uv).is_absolute()) policy.readable_roots.push_back(fs::path(uv).parent_path());
  policy.writable_roots.push_back(TRY(made_environment_folder(venv)));
  TRY(unseal_environment(venv));

  // Sealed again whatever the build's end, also when a step failed.
  const auto run = [&](const std::string& line, std::chrono::milliseconds timeout) -> tl::expected<void, std::string> {
    auto ran = run_cmd_exe_in_sandbox(line, policy, static_cast<std::uint64_t>(timeout.count()));
    auto sealed = seal_environment(venv);
    if (!ran) return tl::unexpected(ran.error());
    return sealed;
  };
  if (!request.python_version.empty()) {
    TRY(run(uv_python_install_line(folders, uv, request.python_version), kPythonInstallTimeout));
    actions.push_back(python_install_action(request.python_version));
  }
  if (!environment_in_place(venv, request.python_version)) {
    TRY(run(uv_venv_line(folders, uv, venv, request.python_version), kVenvTimeout));
    actions.push_back(venv_action(path_text(venv)));
  }
  const fs::path interpreter = venv / "bin" / "python";
  if (!request.packages.empty()) {
    TRY(run(uv_pip_install_line(folders, uv, interpreter, request.packages), kPipInstallTimeout));
    std::string names;
    for (const std::string& name : request.packages) names += (names.empty() ? "" : " ") + name;
    actions.push_back(pip_install_action(names));
  }
  const std::string python_path = path_text(interpreter);
  return json{{"status", "ready"},
              {"env_name", request.env_name},
              {"venv_path", path_text(venv)},
              {"python_path", python_path},
              {"packages_installed", request.packages},
              {"actions", actions},
              {"next_step", next_step_text(python_path)},
              {"user_note", uv_installed_note(actions)}};
}

}  // namespace tarvo::assistant
