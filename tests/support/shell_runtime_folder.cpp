/*
 * Places built programs into a test's folder, joins the daily logs found in a home, and builds the
 * argument vectors that start a command. place_shell_runtime hands each directory entry to
 * place_program and then compares times inside the target folder, so it relies on place_program
 * keeping the source's modification time. runner_command_line puts runner_options between the
 * runner and the command, and as_unprivileged can be put around a finished vector.
 */
#include "tests/support/shell_runtime_folder.hpp"

#include "tests/support/file_text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

// "sandbox." + a date of digits and dashes + ".log".
bool is_day_log(const std::string& name) {
  constexpr std::string_view prefix = "sandbox.", suffix = ".log";
  // The exact length, 8 + 10 + 4 = 22, is tested first, so the date taken below is always ten
  // characters.
  if (name.size() != prefix.size() + 10 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  const std::string date = name.substr(prefix.size(), 10);
  for (std::size_t i = 0; i < date.size(); ++i) {
    // Dashes stand at 4 and 7, as in 2024-01-31. Only the shape counts: 2024-99-99 passes too.
    const bool dash = i == 4 || i == 7;
    if (dash ? date[i] != '-' : !std::isdigit(static_cast<unsigned char>(date[i]))) return false;
  }
  return true;
}

}  // namespace

fs::path place_program(const fs::path& program, const fs::path& folder, Placement placement) {
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  const fs::path placed = folder / program.filename();
  std::error_code linked;
  // The error_code keeps a failed link, such as one across file systems, from throwing and selects
  // the copy instead. If the name is already taken, the link fails and copy_file then throws,
  // since it does not overwrite by default.
  if (placement == Placement::kLinked) fs::create_hard_link(program, placed, linked);
  if (placement == Placement::kCopied || linked) {
    fs::copy_file(program, placed);
    // A copy starts with a fresh time, which could make a program look newer than its manifest to
    // place_shell_runtime; a hard link shares the source's time already.
    fs::last_write_time(placed, fs::last_write_time(program));
  }
  return placed;
}

void place_shell_runtime(const fs::path& built, const fs::path& folder, Placement placement) {
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  for (const auto& entry : fs::directory_iterator(built)) place_program(entry.path(), folder, placement);
  // The build writes each program into a new file, over seconds for a
  // helper of hundreds of megabytes, and the manifest of them all after
  // them: a program placed newer than the manifest placed with it is one
  // the build was still writing, whose bytes the manifest does not name.
  const fs::path manifest = folder / "runtime-manifest.json";
  // Throws when the folder holds no manifest.
  const auto listed = fs::last_write_time(manifest);
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Equal times pass; only a strictly newer file is refused.
    if (entry.path() != manifest && fs::last_write_time(entry.path()) > listed) {
      throw std::runtime_error(entry.path().string() + " is newer than " + manifest.string() + ": " + built.string() +
                               " was being built while it was placed; run the tests once the build has finished");
    }
  }
}

std::string sandbox_log_text(const fs::path& parvi_home) {
  std::vector<fs::path> days;
  std::error_code error;
  // With the error_code, a missing .sandbox folder yields no entries and so an empty text, not an
  // exception.
  for (const auto& entry : fs::directory_iterator(parvi_home / ".sandbox", error)) {
    if (is_day_log(entry.path().filename().string())) days.push_back(entry.path());
  }
  // Directory order is unspecified; with one shared prefix and fixed-width dates, path order is
  // date order.
  std::sort(days.begin(), days.end());
  std::string all;
  for (const auto& path : days) all += read_file(path);
  return all;
}

bool make_unprivileged_folders(const fs::path& base, UnprivilegedFolders& folders) {
  folders = {base / "nobody", base / "nobody" / "parvi", base / "nobody" / "work"};
  for (const auto& folder : {folders.user, folders.home, folders.work}) fs::create_directories(folder);
  if (::geteuid() != 0) return true;
  if (::chmod(base.c_str(), 0755) != 0) return false;
  for (const auto& folder : {folders.user, folders.home, folders.work}) {
    // chown does not descend, so each folder is handed over by itself.
    if (::chown(folder.c_str(), 65534, 65534) != 0) return false;
  }
  return true;
}

std::vector<std::string> as_unprivileged(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  if (::geteuid() == 0) out = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

std::vector<std::string> runner_options(const RunnerOptions& options) {
  return {"--tarvo-home",      options.home.string(), "--command-cwd",           options.work.string(),
          "--workspace-root",  options.work.string(), "--permission-profile",    options.profile,
          "--env-json",        options.env_json,      "--windows-sandbox-level", options.level,
          "--"};
}

std::vector<std::string> runner_command_line(const std::string& runner, const RunnerOptions& options,
                                             const std::vector<std::string>& command) {
  std::vector<std::string> line = {runner, "--run-as-windows-sandbox"};
  const auto launch = runner_options(options);
  // The options end in "--", so the command's words must follow them directly.
  line.insert(line.end(), launch.begin(), launch.end());
  line.insert(line.end(), command.begin(), command.end());
  return line;
}

}  // namespace tarvo::testing
