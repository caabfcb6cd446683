#pragma once

// The text of a PDF as poppler's pdftotext reads it, in the order it is
// drawn, for the fuzz targets of the PDF writers: none when poppler cannot
// open the file. A pipe or a child that cannot be made ends the process.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

extern char** environ;

namespace tarvo::documents::fuzzing {

inline std::optional<std::string> pdftotext_of(const std::filesystem::path& file) {
  const auto require = [](bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "cannot read a PDF back: %s\n", what);
    std::abort();
  };
  int out[2];
  require(pipe(out) == 0, "a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string path = file.string();
  std::array<char*, 7> argv = {const_cast<char*>("pdftotext"), const_cast<char*>("-raw"), const_cast<char*>("-enc"),
                               const_cast<char*>("UTF-8"), path.data(), const_cast<char*>("-"), nullptr};
  pid_t child = 0;
  require(posix_spawn(&child, "/usr/bin/pdftotext", &actions, nullptr, argv.data(), environ) == 0, "pdftotext");
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[65536];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      require(errno == EINTR, "pdftotext's output");
      continue;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) require(errno == EINTR, "pdftotext's end");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace tarvo::documents::fuzzing
