// Replaces one file over and over with two contents in turn, reporting each
// finished replacement with one byte on standard output. The atomic-file
// test kills it at varying moments and checks the file is always whole.
//
//   tarvo_replacing_writer FILE FIRST_SIZE SECOND_SIZE
//
// The contents are FIRST_SIZE bytes 'a' and SECOND_SIZE bytes 'b'.

#include "common/files/atomic_file.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string first(std::strtoull(argv[2], nullptr, 10), 'a');
  const std::string second(std::strtoull(argv[3], nullptr, 10), 'b');
  for (unsigned i = 0;; ++i) {
    if (!tarvo::common::replace_file_atomically(argv[1], i % 2 == 0 ? second : first)) return 3;
    if (::write(STDOUT_FILENO, "x", 1) != 1) return 4;
  }
}
