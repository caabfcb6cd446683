// A stand-in for Node.js that the kernel host tests stage in its place: it
// takes the host's Node.js command line, reads the word in the "script" (its
// last argument) and does that, so a test sees what a program the host
// starts may do.
//   fork  exits 3 when fork, vfork, clone3 and clone for a process are all
//         refused while a thread still starts, else 4
//   mark  prints "ran" and writes a file "ran" beside the script
//   fds   prints its open descriptors, one a line
//   caps  prints the CapEff line of its status

#include <dirent.h>
#include <linux/sched.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// A child that exists for a moment is reaped; true when none was made.
bool refused(long pid) {
  if (pid == 0) _exit(0);
  if (pid > 0) {
    ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
    return false;
  }
  return true;
}

void* thread_body(void*) { return nullptr; }

int try_processes() {
  bool all_refused = true;
  if (!refused(::fork())) all_refused = (std::puts("fork ran"), false);
  if (!refused(::syscall(SYS_vfork))) all_refused = (std::puts("vfork ran"), false);
  clone_args args{};
  args.exit_signal = SIGCHLD;
  if (!refused(::syscall(SYS_clone3, &args, sizeof args))) all_refused = (std::puts("clone3 ran"), false);
  if (!refused(::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, 0))) all_refused = (std::puts("clone ran"), false);
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, thread_body, nullptr) != 0) return (std::puts("no thread"), 4);
  ::pthread_join(thread, nullptr);
  return all_refused ? 3 : 4;
}

int list_descriptors() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return 5;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
    std::puts(entry->d_name);
  }
  ::closedir(folder);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 6;
  const std::string script = argv[argc - 1];
  std::string word;
  std::ifstream(script) >> word;
  if (word == "fork") return try_processes();
  if (word == "fds") return list_descriptors();
  if (word == "caps") {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("CapEff:", 0) == 0) std::puts(line.c_str());
    }
    return 0;
  }
  if (word == "mark") {
    std::puts("ran");
    std::ofstream(script.substr(0, script.rfind('/') + 1) + "ran") << "ran\n";
    return 0;
  }
  return 6;
}
