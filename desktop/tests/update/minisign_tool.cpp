/*
 * Drives the installed minisign program to make key pairs and signatures, and returns the text of
 * the files it writes in Base64. Both public functions build an argument list, run the program in
 * a child process and read its output file once it has ended with status 0. Failures come back as
 * text for the caller to report.
 */
#include "desktop/tests/update/minisign_tool.hpp"

#include "common/text/base64.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace tarvo::desktop::testing {

namespace {

// Runs minisign with `args`, input and output on /dev/null, and waits.
tl::expected<void, std::string> run_minisign(std::vector<std::string> args) {
  // The spawned program expects its own name as the first argument. After this, args.at(1) is the
  // mode, -G or -S, which the failure text below names.
  args.insert(args.begin(), "minisign");
  // Holds pointers into the strings of `args`, which must stay unchanged until the spawn has
  // returned. The null pointer ends the list.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Searches PATH for the program and returns the error number itself instead of setting errno.
  const int spawned = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return tl::unexpected(std::string("minisign could not be started (is it installed?)"));
  int status = 0;
  // Also reaps the child. An end by a signal is a failure just like a status other than 0.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return tl::unexpected("minisign failed: " + args.at(1));
  }
  return {};
}

tl::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

tl::expected<MinisignKey, std::string> make_minisign_key(const std::filesystem::path& folder, std::string_view name) {
  MinisignKey key{
      .public_file = folder / (std::string(name) + ".pub"),
      .secret_file = folder / (std::string(name) + ".key"),
      .public_base64 = {},
  };
  // -W makes the key without a password, which matters because input is /dev/null and no prompt
  // could be answered; -f replaces files left under the same names.
  auto made = run_minisign({"-G", "-f", "-W", "-p", key.public_file.string(), "-s", key.secret_file.string()});
  if (!made) return tl::unexpected(made.error());
  auto text = read_file(key.public_file);
  if (!text) return tl::unexpected(text.error());
  key.public_base64 = common::base64_encode(*text);
  return key;
}

tl::expected<std::string, std::string> minisign_sign(const MinisignKey& key, std::string_view data,
                                                     const std::filesystem::path& folder, SignatureKind kind,
                                                     std::string_view trusted_comment) {
  // Gives each call in this process its own file names, signed-0, signed-1 and so on, so
  // signatures made in one folder do not overwrite each other.
  static std::atomic<int> next{0};
  const int id = next++;
  const auto input = folder / ("signed-" + std::to_string(id) + ".bin");
  const auto signature = folder / ("signed-" + std::to_string(id) + ".minisig");
  {
    // The stream ends with this block, which writes out its buffer before minisign opens the file.
    std::ofstream out(input, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return tl::unexpected("cannot write " + input.string());
  }
  std::vector<std::string> args = {"-S", "-s", key.secret_file.string(), "-m", input.string(), "-x",
                                   signature.string(), "-t", std::string(trusted_comment)};
  if (kind == SignatureKind::legacy) args.push_back("-l");
  auto signed_ = run_minisign(std::move(args));
  if (!signed_) return tl::unexpected(signed_.error());
  auto text = read_file(signature);
  if (!text) return tl::unexpected(text.error());
  return common::base64_encode(*text);
}

}  // namespace tarvo::desktop::testing
