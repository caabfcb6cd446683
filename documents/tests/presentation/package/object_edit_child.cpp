// A program of its own for the kill test: moves one object of slide 1 of a
// package into a destination, and says "r" on its standard output just
// before it starts, so the test can kill it in the middle of the write.
//
//   tarvo_object_edit_child <source> <destination> <fingerprint> <object id>

#include "documents/presentation/package/object_edits.hpp"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  tarvo::documents::ObjectEdit edit;
  edit.part = "ppt/slides/slide1.xml";
  edit.object_id = argv[4];
  edit.x = 1;
  if (::write(STDOUT_FILENO, "r", 1) != 1) return 4;
  auto edited = tarvo::documents::apply_pptx_object_edits(argv[1], argv[2], true, argv[3], {edit});
  if (!edited) {
    std::fprintf(stderr, "%s\n", edited.error().c_str());
    return 1;
  }
  return 0;
}
