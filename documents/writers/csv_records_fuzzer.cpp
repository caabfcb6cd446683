// Feeds arbitrary bytes to the CSV reader as the text of a workbook the
// model asked to write.

#include "documents/writers/csv_records.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tarvo::documents::csv_records(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
