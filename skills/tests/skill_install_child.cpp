// Installs a skill folder with overwrite in a process of its own, so a test
// running as root can run the installation as an unprivileged user (through
// setpriv) for whom a file of the source cannot be read.
//   tarvo_skill_install_child <source> <installation folder>
// Prints the error text and exits 1 when the installation fails.

#include "skills/skill_install.hpp"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto installed = tarvo::skills::install_skill_into(argv[1], argv[2], true);
  if (installed) return 0;
  std::fputs(installed.error().message().c_str(), stdout);
  return 1;
}
