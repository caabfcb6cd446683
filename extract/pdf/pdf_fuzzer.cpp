// Feeds arbitrary bytes to the PDF readers as a file the indexer met on
// disk: the plain text of every page and the structure of the sampled and
// of all pages, each under the per-document stream and page-work budgets.

#include "extract/pdf/pdf_structure.hpp"
#include "extract/pdf/pdf_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path& input_path() {
  static const fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "tarvo-pdf-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern) / "input.pdf";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(input_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  (void)tarvo::extract::extract_pdf_text(input_path());
  (void)tarvo::extract::extract_pdf_structure(input_path(), true);
  (void)tarvo::extract::extract_pdf_structure(input_path(), false);
  return 0;
}
