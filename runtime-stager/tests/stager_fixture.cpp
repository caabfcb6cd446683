/*
 * Turns a tree held in memory into what a run of the stager needs: a JSON manifest, folders and
 * files on disk, and a payload file with the tree packed behind its program. An Installation
 * writes the manifest and payload when it is made, and each write stores the digest that later
 * argument lists pass on, so changes to either file go through write_manifest or write_payload to
 * keep the two in step. The program runs as a child process whose output is read back from files
 * in the base folder.
 */
#include "runtime-stager/tests/stager_fixture.hpp"

#include "common/crypto/sha256.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tarvo::runtime_stager::testing {

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Copies the value's bytes as they lie in memory. The payload reads them back with read_value of
// the same width, so the integer types on both sides must agree.
template <class T>
void append_value(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

FixtureTree small_tree() {
  // Parents come before their children because the payload makes each folder with a plain mkdir.
  // The 300,000 byte font is larger than the 262,144 byte hash buffer, so hashing it takes more
  // than one read.
  return {
      {"bin", "lib", "lib/fonts", "share", "share/empty"},
      {
          {"README", "document runtime\n"},
          {"bin/soffice", std::string(70'000, 's')},
          {"lib/libcore.so", "core library bytes"},
          {"lib/fonts/font.ttf", std::string(300'000, 'f')},
          {"share/blank", ""},
      },
  };
}

nlohmann::json manifest_value(const FixtureTree& tree) {
  // Starts as an array so that a tree without files gives [] and not null.
  nlohmann::json files = nlohmann::json::array();
  for (const auto& [path, content] : tree.files) {
    files.push_back({{"path", path}, {"size", content.size()}, {"sha256", common::sha256_hex(content)}});
  }
  return {
      {"schema", 1},
      {"component", "tarvo-document-runtime"},
      {"platform", "linux"},
      {"architecture", TARVO_STAGER_ARCHITECTURE},
      {"directories", tree.directories},
      {"files", files},
  };
}

std::string write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the check below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return common::sha256_hex(bytes);
}

void write_tree(const fs::path& folder, const FixtureTree& tree) {
  for (const auto& directory : tree.directories) fs::create_directories(folder / directory);
  for (const auto& [path, content] : tree.files) write_file(folder / path, content);
}

std::string payload_bytes(const FixtureTree& tree, PayloadMode mode) {
  std::string bytes = read_file(TARVO_TEST_PAYLOAD);
  // Marks where the tree begins; the tree's length is measured from here.
  size_t program = bytes.size();
  auto record = [&bytes](uint8_t kind, const std::string& path) {
    append_value(bytes, kind);
    append_value(bytes, static_cast<uint16_t>(path.size()));
    bytes += path;
  };
  for (const auto& directory : tree.directories) record(1, directory);
  for (const auto& [path, content] : tree.files) {
    // The README of small_tree takes 34 bytes: 1 for the kind, 2 for the path length, 6 for the
    // path, 8 for the size and 17 of content.
    record(2, path);
    append_value(bytes, static_cast<uint64_t>(content.size()));
    bytes += content;
  }
  // Taken before the trailer is added, since the length covers the records alone. The trailer is 8
  // + 4 + 4 + 8 = 24 bytes, the distance the payload seeks back from its end.
  uint64_t tree_bytes = bytes.size() - program;
  bytes += "TVPAYLD1";
  append_value(bytes, static_cast<uint32_t>(mode));
  append_value(bytes, static_cast<uint32_t>(0));
  append_value(bytes, tree_bytes);
  return bytes;
}

ProgramRun run_program(const std::vector<std::string>& argv, const fs::path& scratch) {
  fs::path out_path = scratch / "program.out";
  fs::path err_path = scratch / "program.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Files, unlike pipes, cannot fill up and block the child while the parent only waits. A later
  // run in the same scratch folder replaces them.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, and it returns the error number instead of setting errno.
  int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  ProgramRun run;
  // A child killed by SIGKILL (9) gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

// Members are initialised in the order the header declares them, so base, media and install must
// stay ahead of the paths built from them. The root folder itself is not created here.
Installation::Installation(const fs::path& base_folder, const FixtureTree& tree, PayloadMode mode)
    : base(base_folder),
      media(base_folder / "media"),
      install(base_folder / "install"),
      root(install / "DocumentRuntime"),
      manifest(media / "manifest.json"),
      payload(media / "tarvo-runtime-payload.exe") {
  fs::create_directories(media);
  fs::create_directories(install);
  write_manifest(manifest_value(tree));
  write_payload(payload_bytes(tree, mode));
}

void Installation::write_manifest(const nlohmann::json& value) { manifest_digest = write_file(manifest, value.dump()); }

void Installation::write_payload(std::string_view bytes) { payload_digest = write_file(payload, bytes); }

std::vector<std::string> Installation::arguments(const std::string& operation) const {
  return {TARVO_RUNTIME_STAGER, operation, "--root", root.string(), "--manifest", manifest.string(),
          "--manifest-sha256", manifest_digest};
}

std::vector<std::string> Installation::run_stage_arguments() const {
  auto args = arguments("run-stage");
  args.insert(args.end(), {"--payload", payload.string(), "--payload-sha256", payload_digest});
  return args;
}

// Output lands in the base folder, outside install, so slots() does not list it.
ProgramRun Installation::run(const std::string& operation) const { return run_program(arguments(operation), base); }

ProgramRun Installation::run_stage() const { return run_program(run_stage_arguments(), base); }

std::vector<std::string> Installation::slots() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(install)) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarvo::runtime_stager::testing
