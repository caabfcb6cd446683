/*
 * Runs one program with posix_spawn, feeds it the given input through a pipe and collects what it
 * prints. The calling thread writes the input and waits for the exit while a second thread drains
 * the output, and the two meet at the join before the result is returned. Pipe ends must be closed
 * in order, because each side learns that the other is done only from end of file.
 */
#include "platform/accounts/tool_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tarvo::platform {
namespace {

// Resets the descriptor to -1, so closing it again does nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ToolRun run_account_tool(const std::string& program, const std::vector<std::string>& arguments,
                         std::string_view input) {
  ToolRun run;
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // Close-on-exec keeps the tool from inheriting our end of its own input, which would stop it
  // from ever seeing end of file. The dup2 copies below do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    close_fd(in[0]);
    close_fd(in[1]);
    run.status = 127;
    return run;
  }
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer into argv_text, so it must not grow after this.
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::string path_var = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  std::string locale_var = "LC_ALL=C";
  char* envp[] = {path_var.data(), locale_var.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  close_fd(in[0]);
  // While this copy stays open the reader cannot reach end of file.
  close_fd(out[1]);
  if (spawned != 0) {
    close_fd(in[1]);
    close_fd(out[0]);
    run.status = 127;
    return run;
  }
  // The output is read on its own thread so a tool that writes much before
  // reading its input never stalls on a full pipe.
  std::thread reader([&run, fd = out[0]] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        // Past the cap output is still read but dropped, so the tool does not block.
        if (run.output.size() < 65536) run.output.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  });
  // A tool that exits early closes its end; the write then fails with EPIPE
  // rather than killing this process.
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  std::size_t written = 0;
  while (written < input.size()) {
    const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  // Ends the tool's input; waiting first could hang on a tool that reads to the end.
  close_fd(in[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  reader.join();
  close_fd(out[0]);
  if (WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A tool killed by SIGKILL, signal 9, gives 137.
    run.status = 128 + WTERMSIG(status);
  }
  return run;
}

}  // namespace tarvo::platform
