// A program of its own for the kill test: writes a DOCX from a Markdown file
// over a destination, and says "r" on its standard output just before it
// starts, so the test kills it somewhere inside the write.
//
//   tarvo_docx_writer_child <markdown file> <destination>

#include "common/files/regular_file.hpp"
#include "documents/writers/markdown_docx.hpp"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto markdown = tarvo::common::read_regular_file(argv[1], std::size_t{1} << 30);
  if (!markdown) return 3;
  if (::write(STDOUT_FILENO, "r", 1) != 1) return 4;
  auto written = tarvo::documents::markdown_document_write(argv[2], *markdown, {});
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
