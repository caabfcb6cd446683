// Feeds arbitrary bytes to the PPTX object reader as a slide part of a deck
// the model asked to edit.

#include "documents/presentation/package/slide_walk.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tarvo::documents::read_slide_objects(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
