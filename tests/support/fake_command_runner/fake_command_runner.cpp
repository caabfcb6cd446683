/*
 * Lays out folders, a line-based script and patched program bytes for tests that start the fake
 * runner, and finds its running processes through /proc. The digests in the manifest are taken
 * after copying, so a program changed in the folder later no longer matches its entry. A patched
 * copy has to be written out by the caller, since patching returns only bytes.
 */
#include "tests/support/fake_command_runner/fake_command_runner.hpp"

#include "common/crypto/sha256.hpp"
#include "tests/support/file_text.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

// Tag and size must match the array in main.cpp, because the slot is found by searching the
// program's bytes.
constexpr std::string_view kSlotTag = "FAKE-COMMAND-RUNNER-MARKER-SLOT:";
constexpr std::size_t kSlotSize = 256;

void copy_program(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms(0755));
}

}  // namespace

fs::path install_fake_command_runner(const fs::path& folder, const fs::path& fake,
                                     const std::vector<fs::path>& programs) {
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  copy_program(fake, folder / "tarvo-command-runner");
  std::string manifest = "{\"files\":{\"tarvo-command-runner\":\"" + common::sha256_hex(read_file(folder / "tarvo-command-runner")) + "\"";
  // The manifest names what the folder holds: each digest is read from the
  // copy, not from the file it was copied from.
  for (const auto& program : programs) {
    copy_program(program, folder / program.filename());
    manifest += ",\"" + program.filename().string() + "\":\"" +
                common::sha256_hex(read_file(folder / program.filename())) + "\"";
  }
  std::ofstream(folder / "runtime-manifest.json") << manifest << "}}\n";
  const fs::path runner = folder / "tarvo-shell-runtime";
  // Created after the manifest is written, so this empty placeholder has no entry there; a copied
  // runner is left alone.
  if (!fs::exists(runner)) std::ofstream(runner) << "";
  return runner;
}

void write_fake_command_runner_script(const fs::path& parvi_home, const std::vector<std::string>& lines) {
  const fs::path folder = parvi_home / ".sandbox-bin";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  std::ofstream script(folder / "fake-command-runner.script");
  for (const auto& line : lines) script << line << "\n";
  // Closing flushes the lines, so a fake started after this call reads the whole script.
  script.close();
  ::chmod((folder / "fake-command-runner.script").c_str(), 0644);
}

std::string fake_with_marker(const fs::path& fake, const fs::path& marker) {
  std::string bytes = read_file(fake);
  const auto slot = bytes.find(kSlotTag);
  const std::string path = marker.string();
  if (slot == std::string::npos || path.size() + kSlotTag.size() >= kSlotSize) {
    throw std::runtime_error("the fake command runner has no marker slot for " + path);
  }
  // Overwrites as many bytes as it inserts, keeping the file size: "/tmp/m" replaces 7 bytes after
  // the tag. The fake strips the trailing space.
  bytes.replace(slot + kSlotTag.size(), path.size() + 1, path + " ");
  return bytes;
}

std::vector<int> processes_started_from(const fs::path& program) {
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string command = read_proc_text("/proc/" + name + "/cmdline");
    // Arguments in cmdline end with a NUL; including it keeps "/a/run" from matching "/a/runner".
    if (command.starts_with(program.string() + std::string(1, '\0'))) found.push_back(std::stoi(name));
  }
  ::closedir(proc);
  return found;
}

}  // namespace tarvo::testing
