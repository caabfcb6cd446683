// A program of its own for the kill test: saves a deck read from a JSON file
// over a destination, and says "r" on its standard output just before it
// starts, so the test can kill it in the middle of the write.
//
//   tarvo_deck_save_child <deck json file> <destination>

#include "common/files/regular_file.hpp"
#include "documents/presentation/model/deck_file.hpp"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto text = tarvo::common::read_regular_file(argv[1], std::size_t{1} << 26);
  if (!text) return 3;
  auto deck = tarvo::documents::deserialize_presentation_slides(nlohmann::json::parse(*text));
  if (!deck) return 3;
  if (::write(STDOUT_FILENO, "r", 1) != 1) return 4;
  auto saved = tarvo::documents::save_pptx_file(argv[2], *deck);
  if (!saved) {
    std::fprintf(stderr, "%s\n", saved.error().c_str());
    return 1;
  }
  return 0;
}
