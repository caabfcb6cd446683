// Feeds arbitrary bytes to the gate before LibreOffice as a web page, an RTF
// document and an office package: the gate copies or refuses, never more,
// and its copy is closed under it, since gating the copy again takes
// nothing more out (an emptied address is no address). The nesting count
// is never above the number of tags.

#include "documents/runtime/soffice_input_gate.hpp"
#include "extract/packages/fuzz_input_file.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

const fs::path& copies() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "tarvo-gate-copies-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvo::documents;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (xml_nesting(text) > static_cast<std::size_t>(std::count(text.begin(), text.end(), '<'))) std::abort();
  (void)leads_outside(text);
  for (std::string_view extension : {"html", "rtf", "docx", "odt"}) {
    const fs::path input = tarvo::extract::fuzz_input_file("gate-fuzz", extension, data, size);
    auto gated = gate_soffice_input(input, copies());
    if (!gated) continue;
    if (!fs::exists(gated->path)) std::abort();
    auto again = soffice_left_out(gated->path);
    if (!again || !again->empty()) std::abort();
  }
  return 0;
}
